// The JavaScript class ZipReader: a destination fixed by the factory, and
// viaBuffer extracting a whole archive held in a Buffer into it.
//
// Beyond those two: viaFile (the same from a path, read by offset), the
// statics listEntries and readEntry, and the background forms that
// zarvik/promises wraps in promises (their jobs in binding_jobs.cpp). Failures
// carry, besides their message and code, the entry being extracted and, for
// operating-system failures, errno, syscall and path as Node's fs errors do.
#include "zip/binding.h"

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "class_frame.h"
#include "convert.h"
#include "env_state.h"
#include "trampoline.h"
#include "zip/binding_jobs.h"
#include "zip/binding_shared.h"
#include "zip/decode/decode.h"
#include "zip/entry_filter_js.h"
#include "zip/extract/extract.h"
#include "zip/extraction_options_js.h"

namespace zv::zip {
namespace {

// Native state behind one ZipReader object. with_destination_path creates it, and the extracting
// methods unwrap it from the JavaScript object to learn where to write.
class JsZipReader final : public NativeRecord {
 public:
  static inline const RecordType kType{"JsZipReader", "ZipReader", make_type_tag()};
  // Kept byte for byte as given: a relative path is resolved only when an
  // extraction runs, against the working directory of that moment.
  explicit JsZipReader(std::string destination) : destinationPath(std::move(destination)) {}
  // Const, so one reader keeps one destination for life. Background extraction copies the string
  // into its job and does not depend on this record staying alive.
  const std::string destinationPath;
};

// ---- Sources -----------------------------------------------------------------

// Where an archive comes from: a Buffer read in place, or a file path.
using Source = std::variant<BorrowedBuffer, std::string>;

// A string is taken as a path. Everything else goes to the Buffer conversion, whose error is what
// the caller sees for a wrong type.
JsResult<Source> source_from(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, value, &type) == napi_ok && type == napi_string) {
    ZV_ASSIGN_OR_RETURN(std::string path, text_from(env, value));
    return Source(std::move(path));
  }
  ZV_ASSIGN_OR_RETURN(BorrowedBuffer buffer, borrowed_buffer_from(env, value));
  return Source(std::move(buffer));
}

ArchiveResult<OpenedArchive> open_buffer(const BorrowedBuffer& buffer, const std::shared_ptr<EnvLifetime>& lifetime) {
  LifetimeRead read(lifetime.get());
  if (!read.alive()) return fail(ArchiveError::io(IoError::custom(kArchiveMemoryGoneText, FailureTag::SourceChanged)));
  ZV_ASSIGN_OR_RETURN(OpenedArchive archive, openArchive(buffer.data(), buffer.size(), lifetime ? &read : nullptr));
  archive.bytes_lifetime = lifetime;
  return archive;
}

// ---- Listing -------------------------------------------------------------------

JsResult<napi_value> listed_entry_to_js(napi_env env, const ListedEntry& entry) {
  napi_value object = nullptr;
  napi_status status = napi_create_object(env, &object);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create napi object"));
  ZV_ASSIGN_OR_RETURN(napi_value name, string_to_js(env, entry.name));
  ZV_TRY(set_property(env, object, "name", name));
  ZV_ASSIGN_OR_RETURN(napi_value kind, string_to_js(env, entry_kind_name(entry.kind)));
  ZV_TRY(set_property(env, object, "kind", kind));
  ZV_ASSIGN_OR_RETURN(napi_value size, number_to_js(env, static_cast<double>(entry.size)));
  ZV_TRY(set_property(env, object, "size", size));
  ZV_ASSIGN_OR_RETURN(napi_value compressed, number_to_js(env, static_cast<double>(entry.compressed_size)));
  ZV_TRY(set_property(env, object, "compressedSize", compressed));
  ZV_ASSIGN_OR_RETURN(napi_value method, number_to_js(env, entry.method));
  ZV_TRY(set_property(env, object, "method", method));
  napi_value mode = nullptr;
  if (entry.mode) {
    ZV_ASSIGN_OR_RETURN(mode, number_to_js(env, *entry.mode));
  } else {
    ZV_ASSIGN_OR_RETURN(mode, null_to_js(env));
  }
  ZV_TRY(set_property(env, object, "mode", mode));
  napi_value mtime = nullptr;
  if (entry.modified) {
    status = napi_create_date(env, dos_time_to_epoch_ms(*entry.modified), &mtime);
    if (status != napi_ok) return fail(ModuleError(status, "Failed to create napi date"));
  } else {
    ZV_ASSIGN_OR_RETURN(mtime, null_to_js(env));
  }
  ZV_TRY(set_property(env, object, "mtime", mtime));
  ZV_ASSIGN_OR_RETURN(napi_value encrypted, bool_to_js(env, entry.encrypted));
  ZV_TRY(set_property(env, object, "encrypted", encrypted));
  napi_value refused = nullptr;
  if (entry.refused) {
    ZV_ASSIGN_OR_RETURN(refused, string_to_js(env, *entry.refused));
  } else {
    ZV_ASSIGN_OR_RETURN(refused, null_to_js(env));
  }
  ZV_TRY(set_property(env, object, "refused", refused));
  return object;
}

// ---- Options ------------------------------------------------------------------

// `options` is undefined or an object whose `maxSize`, when present, is a
// non-negative whole number of bytes: 1.9 is refused, not cut to 1.
JsResult<std::optional<uint64_t>> size_limit_from(napi_env env, napi_value options) {
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, options, &type);
  if (status != napi_ok) return fail(ModuleError(status, ""));
  if (type == napi_undefined) return std::optional<uint64_t>{};
  if (type != napi_object) return fail(ModuleError(napi_object_expected, "options must be an object"));
  napi_value value = nullptr;
  status = napi_get_named_property(env, options, "maxSize", &value);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to get property `maxSize`"));
  status = napi_typeof(env, value, &type);
  if (status != napi_ok) return fail(ModuleError(status, ""));
  if (type == napi_undefined) return std::optional<uint64_t>{};
  double limit = 0;
  status = napi_get_value_double(env, value, &limit);
  if (status != napi_ok || !(limit >= 0) || limit > 9007199254740991.0 || std::trunc(limit) != limit) {
    return fail(ModuleError(napi_number_expected, "options.maxSize must be a non-negative integer"));
  }
  return std::optional<uint64_t>(static_cast<uint64_t>(limit));
}

// `options` is undefined or an object whose `symlinks`, when present, is a
// string: "inside" judges link targets as an extraction with that option
// would; any other value lists links as the default extraction writes them.
JsResult<LinkJudgement> link_judgement_from(napi_env env, napi_value options) {
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, options, &type);
  if (status != napi_ok) return fail(ModuleError(status, ""));
  if (type == napi_undefined) return LinkJudgement::kAsWritten;
  if (type != napi_object) return fail(ModuleError(napi_object_expected, "options must be an object"));
  napi_value value = nullptr;
  status = napi_get_named_property(env, options, "symlinks", &value);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to get property `symlinks`"));
  status = napi_typeof(env, value, &type);
  if (status != napi_ok) return fail(ModuleError(status, ""));
  if (type == napi_undefined) return LinkJudgement::kAsWritten;
  // The values and the text extraction's options take, so one options
  // object serves both calls.
  const char* const kSymlinksText = "options.symlinks must be 'create', 'inside', 'skip' or 'refuse'";
  if (type != napi_string) return fail(ModuleError(napi_string_expected, kSymlinksText));
  ZV_ASSIGN_OR_RETURN(std::string text, text_from(env, value));
  if (text == "inside") return LinkJudgement::kTargetInside;
  if (text == "create" || text == "skip" || text == "refuse") return LinkJudgement::kAsWritten;
  return fail(ModuleError(napi_string_expected, kSymlinksText));
}

// ---- Methods -----------------------------------------------------------------------

JsResult<napi_value> with_destination_path(napi_env env, const CallArgs<1>& args) {
  ZV_ASSIGN_OR_RETURN(std::string path, text_from(env, args[0]));
  // this_arg is the class on which the static was called, and ownership of the new record passes
  // to the instance made from it.
  return instance_from_record(env, args.this_arg, std::make_unique<JsZipReader>(std::move(path)), JsZipReader::kType);
}

// The filter runs in the middle of the call, so it may have detached or
// resized the Buffer being read in place: extraction goes on only over the
// very bytes the archive was opened on.
JsResult<bool> buffer_unchanged(napi_env env, napi_value value, const BorrowedBuffer& buffer) {
  void* data = nullptr;
  size_t length = 0;
  napi_status status = napi_get_buffer_info(env, value, &data, &length);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to get Buffer pointer and length"));
  return data == buffer.data() && length == buffer.size();
}

// viaBuffer and viaFile: the archive opened once; with a filter, listed to
// it and extracted from that same opened archive (for a path, the one
// descriptor opened and checked), all within this call.
JsResult<napi_value> extract_now(napi_env env, const JsZipReader& record, const Source& source, napi_value source_value,
                                 napi_value options_value) {
  ZV_ASSIGN_OR_RETURN(ExtractionOptions options, extraction_options_from(env, options_value));
  ZV_ASSIGN_OR_RETURN(napi_value filter, extraction_filter_from(env, options_value));
  auto opened = open_source(source);
  if (!opened.ok()) return fail(module_error_from(opened.error()));
  OpenedArchive& archive = opened.value();
  if (filter != nullptr) {
    ZV_ASSIGN_OR_RETURN(napi_value listing, listing_to_js(env, list_archive(archive, link_judgement_of(options))));
    ZV_ASSIGN_OR_RETURN(options.selected, select_entries(env, filter, listing));
    if (const auto* buffer = std::get_if<BorrowedBuffer>(&source)) {
      ZV_ASSIGN_OR_RETURN(const bool unchanged, buffer_unchanged(env, source_value, *buffer));
      if (!unchanged) {
        return fail(module_error_from(
            ArchiveFailure{FailureStage::kReading,
                           ArchiveError::io(IoError::custom("the archive Buffer was detached or resized by the filter",
                                                            FailureTag::SourceChanged))}));
      }
    }
  }
  auto outcome = extract_opened(archive, record.destinationPath, nullptr, options);
  if (!outcome.ok()) return fail(module_error_from(outcome.error()));
  return undefined_to_js(env);
}

JsResult<napi_value> via_buffer(napi_env env, const CallArgs<2>& args) {
  ZV_ASSIGN_OR_RETURN(JsZipReader * record, unwrap<JsZipReader>(env, args.this_arg));
  // Held by reference for the whole call and read in place; released on every
  // path when `source` goes out of scope.
  ZV_ASSIGN_OR_RETURN(BorrowedBuffer buffer, borrowed_buffer_from(env, args[0]));
  const Source source(std::move(buffer));
  return extract_now(env, *record, source, args[0], args[1]);
}

JsResult<napi_value> via_file(napi_env env, const CallArgs<2>& args) {
  ZV_ASSIGN_OR_RETURN(JsZipReader * record, unwrap<JsZipReader>(env, args.this_arg));
  ZV_ASSIGN_OR_RETURN(std::string path, text_from(env, args[0]));
  const Source source(std::move(path));
  return extract_now(env, *record, source, args[0], args[1]);
}

JsResult<napi_value> list_entries(napi_env env, const CallArgs<2>& args) {
  ZV_ASSIGN_OR_RETURN(Source source, source_from(env, args[0]));
  ZV_ASSIGN_OR_RETURN(LinkJudgement links, link_judgement_from(env, args[1]));
  auto opened = open_source(source);
  if (!opened.ok()) return fail(module_error_from(opened.error()));
  return listing_to_js(env, list_archive(opened.value(), links));
}

JsResult<napi_value> read_entry_method(napi_env env, const CallArgs<3>& args) {
  ZV_ASSIGN_OR_RETURN(Source source, source_from(env, args[0]));
  ZV_ASSIGN_OR_RETURN(std::string name, text_from(env, args[1]));
  ZV_ASSIGN_OR_RETURN(std::optional<uint64_t> limit, size_limit_from(env, args[2]));
  auto opened = open_source(source);
  if (!opened.ok()) return fail(module_error_from(opened.error()));
  auto bytes = read_entry(opened.value(), name, limit);
  if (!bytes.ok()) return fail(module_error_from(ArchiveFailure{FailureStage::kReading, std::move(bytes).error()}));
  return buffer_to_js(env, std::move(bytes).value());
}

// cancelInBackground(id): true when the call had not started and never
// will (its callback is then never called).
JsResult<napi_value> cancel_in_background(napi_env env, const CallArgs<1>& args) {
  double id = 0;
  napi_status status = napi_get_value_double(env, args[0], &id);
  if (status != napi_ok) return fail(ModuleError(status, "id must be a number"));
  if (!(id >= 1) || id > 9007199254740991.0) return bool_to_js(env, false);
  return bool_to_js(env, cancel_background_call(static_cast<uint64_t>(id)));
}

// configureExtraction(threads, memoryBytes): each a positive whole number
// or undefined (left as it is), checked by zarvik/pool first; returns
// [threads, memoryBytes] as they now stand.
JsResult<napi_value> configure_extraction(napi_env env, const CallArgs<2>& args) {
  ExtractionSettings settings = extraction_settings();
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, args[0], &type) == napi_ok && type != napi_undefined) {
    ZV_ASSIGN_OR_RETURN(uint32_t threads, uint32_from(env, args[0]));
    if (threads == 0) return fail(ModuleError(napi_invalid_arg, "threads must be a positive integer"));
    settings.threads = threads;
  }
  if (napi_typeof(env, args[1], &type) == napi_ok && type != napi_undefined) {
    double bytes = 0;
    napi_status status = napi_get_value_double(env, args[1], &bytes);
    if (status != napi_ok || !(bytes >= 1) || bytes > 9007199254740991.0 || std::trunc(bytes) != bytes) {
      return fail(ModuleError(napi_invalid_arg, "memoryBytes must be a positive integer"));
    }
    settings.memory_bytes = static_cast<uint64_t>(bytes);
  }
  set_extraction_settings(settings);
  background_threads_changed();
  napi_value array = nullptr;
  napi_status status = napi_create_array_with_length(env, 2, &array);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create napi array"));
  ZV_ASSIGN_OR_RETURN(napi_value threads, number_to_js(env, settings.threads));
  ZV_ASSIGN_OR_RETURN(napi_value memory, number_to_js(env, static_cast<double>(settings.memory_bytes)));
  napi_set_element(env, array, 0, threads);
  napi_set_element(env, array, 1, memory);
  return array;
}

// extractionLoad(): [extraction worker threads (decoding ahead and writing
// files), background calls running, bytes charged to the budget], for
// tests and benchmarks.
JsResult<napi_value> extraction_load(napi_env env, const CallArgs<0>&) {
  napi_value array = nullptr;
  napi_status status = napi_create_array_with_length(env, 3, &array);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create napi array"));
  const double values[3] = {static_cast<double>(decode_ahead_workers()),
                            static_cast<double>(background_calls_running()),
                            static_cast<double>(extraction_bytes_charged())};
  for (uint32_t i = 0; i < 3; ++i) {
    ZV_ASSIGN_OR_RETURN(napi_value value, number_to_js(env, values[i]));
    napi_set_element(env, array, i, value);
  }
  return array;
}

// Returns the value unchanged when it is a function, so callers can check and bind it in one step.
JsResult<napi_value> function_from(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, value, &type);
  if (status != napi_ok || type != napi_function) {
    return fail(ModuleError(napi_function_expected, "callback must be a function"));
  }
  return value;
}

// extractInBackground(reader, source, fromFile, stopFlag, onEntries | null,
// callback, options): the source converted as viaFile (fromFile) or viaBuffer
// would convert it, and the options as theirs; callback(error) on failure,
// callback(null, aborted) otherwise.
JsResult<napi_value> extract_in_background(napi_env env, const CallArgs<7>& args) {
  ZV_ASSIGN_OR_RETURN(JsZipReader * record, unwrap<JsZipReader>(env, args[0]));
  ZV_ASSIGN_OR_RETURN(std::shared_ptr<EnvLifetime> lifetime, env_lifetime(env));
  bool from_file = false;
  napi_status flag_status = napi_get_value_bool(env, args[2], &from_file);
  if (flag_status != napi_ok) return fail(ModuleError(flag_status, "fromFile must be a boolean"));
  std::optional<Source> converted;
  if (from_file) {
    ZV_ASSIGN_OR_RETURN(std::string path, text_from(env, args[1]));
    converted.emplace(std::move(path));
  } else {
    ZV_ASSIGN_OR_RETURN(BorrowedBuffer buffer, borrowed_buffer_from(env, args[1]));
    converted.emplace(std::move(buffer));
  }
  Source source = std::move(*converted);
  ZV_ASSIGN_OR_RETURN(BorrowedBuffer stop_flag, borrowed_buffer_from(env, args[3]));
  ZV_ASSIGN_OR_RETURN(napi_value callback, function_from(env, args[5]));
  ZV_ASSIGN_OR_RETURN(const ExtractionOptions options, extraction_options_from(env, args[6]));
  ZV_ASSIGN_OR_RETURN(napi_value filter_value, extraction_filter_from(env, args[6]));
  napi_ref filter = nullptr;
  if (filter_value != nullptr) {
    napi_status status = napi_create_reference(env, filter_value, 1, &filter);
    if (status != napi_ok) return fail(ModuleError(status, "Failed to create reference from options.filter"));
  }
  napi_ref on_entries = nullptr;
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, args[4], &type) == napi_ok && type == napi_function) {
    napi_status status = napi_create_reference(env, args[4], 1, &on_entries);
    if (status != napi_ok) {
      if (filter != nullptr) napi_delete_reference(env, filter);
      return fail(ModuleError(status, "Failed to create reference from onEntries"));
    }
  }
  // The place in line is taken now, so calls into one destination keep the
  // order they were made in.
  DestinationTurn turn = DestinationTurn::join(destination_key(record->destinationPath));
  return start_extract_job(env, std::move(lifetime), std::move(source), record->destinationPath, std::move(stop_flag),
                           on_entries, filter, std::move(turn), options, callback);
}

// listEntriesInBackground(source, options, stopFlag, callback):
// callback(error), callback(null, entries), or callback(null, null) once
// stopped.
JsResult<napi_value> list_entries_in_background(napi_env env, const CallArgs<4>& args) {
  ZV_ASSIGN_OR_RETURN(std::shared_ptr<EnvLifetime> lifetime, env_lifetime(env));
  ZV_ASSIGN_OR_RETURN(Source source, source_from(env, args[0]));
  ZV_ASSIGN_OR_RETURN(LinkJudgement links, link_judgement_from(env, args[1]));
  ZV_ASSIGN_OR_RETURN(BorrowedBuffer stop_flag, borrowed_buffer_from(env, args[2]));
  ZV_ASSIGN_OR_RETURN(napi_value callback, function_from(env, args[3]));
  return start_list_job(env, std::move(lifetime), std::move(source), links, std::move(stop_flag), callback);
}

// readEntryInBackground(source, name, options, stopFlag, callback): as the
// listing, with the entry's bytes.
JsResult<napi_value> read_entry_in_background(napi_env env, const CallArgs<5>& args) {
  ZV_ASSIGN_OR_RETURN(std::shared_ptr<EnvLifetime> lifetime, env_lifetime(env));
  ZV_ASSIGN_OR_RETURN(Source source, source_from(env, args[0]));
  ZV_ASSIGN_OR_RETURN(std::string name, text_from(env, args[1]));
  ZV_ASSIGN_OR_RETURN(std::optional<uint64_t> limit, size_limit_from(env, args[2]));
  ZV_ASSIGN_OR_RETURN(BorrowedBuffer stop_flag, borrowed_buffer_from(env, args[3]));
  ZV_ASSIGN_OR_RETURN(napi_value callback, function_from(env, args[4]));
  return start_read_job(env, std::move(lifetime), std::move(source), std::move(name), limit, std::move(stop_flag),
                        callback);
}

constexpr std::array<MethodSpec, 11> kMethods = {{
    {"viaBuffer", trampoline<2, via_buffer>, false},
    {"withDestinationPath", trampoline<1, with_destination_path>, true},
    // Additions: not enumerable (statics never are), so every enumeration of
    // the class and its prototype stays what it was.
    {"viaFile", trampoline<2, via_file>, false, false},
    {"listEntries", trampoline<2, list_entries>, true},
    {"readEntry", trampoline<3, read_entry_method>, true},
    // The promise forms of zarvik/promises are built on these three.
    {"extractInBackground", trampoline<7, extract_in_background>, true},
    {"listEntriesInBackground", trampoline<4, list_entries_in_background>, true},
    {"readEntryInBackground", trampoline<5, read_entry_in_background>, true},
    // The process-wide extraction settings behind zarvik/pool.
    {"cancelInBackground", trampoline<1, cancel_in_background>, true},
    {"configureExtraction", trampoline<2, configure_extraction>, true},
    {"extractionLoad", trampoline<0, extraction_load>, true},
}};

}  // namespace

// ---- Shared with the background jobs and the entry streams (binding_shared.h) --------

Result<OpenedArchive, ArchiveFailure> open_source(const Source& source, const std::shared_ptr<EnvLifetime>& lifetime) {
  auto opened = std::holds_alternative<std::string>(source) ? open_archive_file(std::get<std::string>(source))
                                                            : open_buffer(std::get<BorrowedBuffer>(source), lifetime);
  if (!opened.ok()) return fail(ArchiveFailure{FailureStage::kOpening, std::move(opened).error()});
  return std::move(opened).value();
}

Result<Unit, ArchiveFailure> extract_opened(OpenedArchive& archive, const std::string& destination,
                                            ExtractionObserver* observer, const ExtractionOptions& options) {
  auto extracted = extractAll(archive, destination, observer, options);
  if (!extracted.ok()) return fail(ArchiveFailure{FailureStage::kReading, std::move(extracted).error()});
  return Unit{};
}

// The listing a filter sees judges links as the extraction will.
LinkJudgement link_judgement_of(const ExtractionOptions& options) {
  return options.symlinks == SymlinkPolicy::Inside ? LinkJudgement::kTargetInside : LinkJudgement::kAsWritten;
}

JsResult<napi_value> listing_to_js(napi_env env, const std::vector<ListedEntry>& listed) {
  napi_value array = nullptr;
  napi_status status = napi_create_array_with_length(env, listed.size(), &array);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create napi array"));
  for (size_t i = 0; i < listed.size(); ++i) {
    ZV_ASSIGN_OR_RETURN(napi_value element, listed_entry_to_js(env, listed[i]));
    status = napi_set_element(env, array, static_cast<uint32_t>(i), element);
    if (status != napi_ok) return fail(ModuleError(status, "Failed to set array element"));
  }
  return array;
}

JsResult<ArchiveSource> archive_source_from(napi_env env, napi_value value) { return source_from(env, value); }

ArchiveResult<OpenedArchive> open_archive_source(const ArchiveSource& source,
                                                 const std::shared_ptr<EnvLifetime>& lifetime) {
  auto opened = open_source(source, lifetime);
  if (!opened.ok()) return fail(std::move(opened).error().error);
  return std::move(opened).value();
}

JsResult<napi_value> archive_listing_to_js(napi_env env, OpenedArchive& archive) {
  return listing_to_js(env, list_archive(archive, LinkJudgement::kAsWritten));
}

JsResult<std::optional<uint64_t>> entry_size_limit_from(napi_env env, napi_value options) {
  return size_limit_from(env, options);
}

void register_class(napi_env env, napi_value exports) {
  define_class(env, exports, "ZipReader", kMethods);
  napi_value constructor = nullptr;
  if (napi_get_named_property(env, exports, "ZipReader", &constructor) == napi_ok) {
    define_stream_statics(env, constructor);
  }
}

double files_written_by_threads_count() { return static_cast<double>(files_written_by_threads()); }
double entries_decoded_ahead_count() { return static_cast<double>(entries_decoded_ahead()); }

void set_parallel_writers_by_name(std::string_view mode) {
  set_parallel_writers_mode(mode == "off"      ? ParallelWritersMode::Off
                            : mode == "always" ? ParallelWritersMode::Always
                                               : ParallelWritersMode::Auto);
}

}  // namespace zv::zip
