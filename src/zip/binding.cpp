// The JavaScript class ZipReader: a destination fixed by the factory, and
// viaBuffer extracting a whole archive held in a Buffer into it.
//
// Beyond those two: viaFile (the same from a path, read by offset), the
// statics listEntries and readEntry, and the background forms that
// zarvik/promises wraps in promises. Failures carry, besides their message
// and code, the entry being extracted and, for operating-system failures,
// errno, syscall and path as Node's fs errors do.
#include "zip/binding.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "class_frame.h"
#include "convert.h"
#include "env_state.h"
#include "trampoline.h"
#include "zip/binding_shared.h"
#include "zip/decode/decode.h"
#include "zip/entry_filter_js.h"
#include "zip/extract/extract.h"
#include "zip/extraction_options_js.h"

namespace zv::zip {
namespace {

class JsZipReader final : public NativeRecord {
 public:
  static inline const RecordType kType{"JsZipReader", "ZipReader", make_type_tag()};
  // Kept byte for byte as given: a relative path is resolved only when an
  // extraction runs, against the working directory of that moment.
  explicit JsZipReader(std::string destination) : destinationPath(std::move(destination)) {}
  const std::string destinationPath;
};

constexpr const char* kOpenPrefix = "Failed to open zip archive: ";
constexpr const char* kExtractPrefix = "Failed to extract zip archive: ";

// ---- Errors ----------------------------------------------------------------

// A failure on its way to JavaScript: which step it belongs to, and the error.
struct Failure {
  const char* prefix;
  ArchiveError error;
};

napi_value make_error(napi_env env, const Failure& failure) {
  napi_value error = ModuleError(napi_invalid_arg, failure.prefix + failure.error.display()).to_js(env);
  if (error == nullptr) return nullptr;
  napi_value value = nullptr;
  const std::string_view reason = failure.error.reason();
  if (napi_create_string_utf8(env, reason.data(), reason.size(), &value) == napi_ok) {
    napi_set_named_property(env, error, "reason", value);
  }
  if (failure.error.has_entry() &&
      napi_create_string_utf8(env, failure.error.entry().data(), failure.error.entry().size(), &value) == napi_ok) {
    napi_set_named_property(env, error, "entry", value);
  }
  if (failure.error.os_error() != 0) {
    // Node's fs errors carry the negated errno (libuv's convention).
    if (napi_create_int32(env, -failure.error.os_error(), &value) == napi_ok) {
      napi_set_named_property(env, error, "errno", value);
    }
    if (!failure.error.syscall().empty() &&
        napi_create_string_utf8(env, failure.error.syscall().data(), failure.error.syscall().size(), &value) ==
            napi_ok) {
      napi_set_named_property(env, error, "syscall", value);
    }
    if (!failure.error.path().empty() &&
        napi_create_string_utf8(env, failure.error.path().data(), failure.error.path().size(), &value) == napi_ok) {
      napi_set_named_property(env, error, "path", value);
    }
  }
  return error;
}

JsResult<napi_value> throw_failure(napi_env env, const Failure& failure) {
  napi_value error = make_error(env, failure);
  if (error == nullptr) return fail(ModuleError(napi_generic_failure, failure.prefix + failure.error.display()));
  napi_throw(env, error);
  return fail(ModuleError::pending_exception());
}

// ---- Sources -----------------------------------------------------------------

// Where an archive comes from: a Buffer read in place, or a file path.
using Source = std::variant<BorrowedBuffer, std::string>;

JsResult<Source> source_from(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, value, &type) == napi_ok && type == napi_string) {
    ZV_ASSIGN_OR_RETURN(std::string path, text_from(env, value));
    return Source(std::move(path));
  }
  ZV_ASSIGN_OR_RETURN(BorrowedBuffer buffer, borrowed_buffer_from(env, value));
  return Source(std::move(buffer));
}

// `lifetime` is given when a Buffer source is read off the JavaScript thread:
// the opening then reads it in steps under it, and so does every later read
// of the Buffer (OpenedArchive::bytes_lifetime).
ArchiveResult<OpenedArchive> open_buffer(const BorrowedBuffer& buffer, const std::shared_ptr<EnvLifetime>& lifetime) {
  LifetimeRead read(lifetime.get());
  if (!read.alive()) return fail(ArchiveError::io(IoError::custom(kArchiveMemoryGoneText, FailureTag::SourceChanged)));
  ZV_ASSIGN_OR_RETURN(OpenedArchive archive, openArchive(buffer.data(), buffer.size(), lifetime ? &read : nullptr));
  archive.bytes_lifetime = lifetime;
  return archive;
}

Result<OpenedArchive, Failure> open_source(const Source& source,
                                           const std::shared_ptr<EnvLifetime>& lifetime = nullptr) {
  auto opened = std::holds_alternative<std::string>(source) ? openArchiveFile(std::get<std::string>(source))
                                                            : open_buffer(std::get<BorrowedBuffer>(source), lifetime);
  if (!opened.ok()) return fail(Failure{kOpenPrefix, std::move(opened).error()});
  return std::move(opened).value();
}

Result<Unit, Failure> extract_opened(OpenedArchive& archive, const std::string& destination,
                                     ExtractionObserver* observer, const ExtractionOptions& options) {
  auto extracted = extractAll(archive, destination, observer, options);
  if (!extracted.ok()) return fail(Failure{kExtractPrefix, std::move(extracted).error()});
  return Unit{};
}

// ---- Listing -------------------------------------------------------------------

struct ListedEntry {
  std::string name;
  int kind = 0;  // 0 file, 1 directory, 2 symlink
  uint64_t size = 0;
  uint64_t compressed_size = 0;
  uint16_t method = 0;
  std::optional<uint16_t> mode;
  std::optional<DosDateTime> modified;
  bool encrypted = false;
  std::optional<std::string> refused;  // the reason extraction would fail it with
};

int kind_number(EntryKind kind) {
  switch (kind) {
    case EntryKind::File: return 0;
    case EntryKind::Directory: return 1;
    case EntryKind::Symlink: return 2;
  }
  return 0;
}

constexpr std::array<const char*, 3> kKindNames = {"file", "directory", "symlink"};

std::vector<ListedEntry> list_archive(OpenedArchive& archive, LinkJudgement links) {
  std::vector<ListedEntry> listed;
  listed.reserve(archive.entries.size());
  for (size_t index = 0; index < archive.entries.size(); ++index) {
    const EntryRecord& record = archive.entries[index];
    ListedEntry entry;
    if (auto refusal = entryRefusal(archive, index, links)) entry.refused.emplace(refusal->reason());
    entry.name = record.name;
    entry.mode = unixMode(record.external_attributes, record.creator_system);
    entry.kind = kind_number(classifyEntry(entry.mode, record.name));
    entry.size = record.uncompressed_size;
    entry.compressed_size = record.compressed_size;
    entry.method = record.method_raw;
    entry.modified = record.modified;
    entry.encrypted = record.encrypted;
    listed.push_back(std::move(entry));
  }
  return listed;
}

// The listing a filter sees judges links as the extraction will.
LinkJudgement link_judgement_of(const ExtractionOptions& options) {
  return options.symlinks == SymlinkPolicy::Inside ? LinkJudgement::kTargetInside : LinkJudgement::kAsWritten;
}

// DOS times are local times, as zip tools write and read them.
double dos_time_to_epoch_ms(DosDateTime when) {
  std::tm local{};
  local.tm_year = ((when.date >> 9) & 0x7f) + 80;
  local.tm_mon = ((when.date >> 5) & 0x0f) - 1;
  local.tm_mday = when.date & 0x1f;
  local.tm_hour = when.time >> 11;
  local.tm_min = (when.time >> 5) & 0x3f;
  local.tm_sec = (when.time & 0x1f) * 2;
  local.tm_isdst = -1;
  return static_cast<double>(std::mktime(&local)) * 1000.0;
}

JsResult<napi_value> set_property(napi_env env, napi_value object, const char* key, napi_value value) {
  napi_status status = napi_set_named_property(env, object, key, value);
  if (status != napi_ok) return fail(ModuleError(status, std::string("Failed to set property `") + key + "`"));
  return object;
}

JsResult<napi_value> number_to_js(napi_env env, double value) {
  napi_value result = nullptr;
  napi_status status = napi_create_double(env, value, &result);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create napi number"));
  return result;
}

JsResult<napi_value> null_to_js(napi_env env) {
  napi_value result = nullptr;
  napi_status status = napi_get_null(env, &result);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create napi null"));
  return result;
}

JsResult<napi_value> listed_entry_to_js(napi_env env, const ListedEntry& entry) {
  napi_value object = nullptr;
  napi_status status = napi_create_object(env, &object);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create napi object"));
  ZV_ASSIGN_OR_RETURN(napi_value name, string_to_js(env, entry.name));
  ZV_TRY(set_property(env, object, "name", name));
  ZV_ASSIGN_OR_RETURN(napi_value kind, string_to_js(env, kKindNames[entry.kind]));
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

// ---- Reading one entry -----------------------------------------------------------

constexpr size_t kEntryReadChunk = 64 * 1024;
constexpr size_t kEntryInitialCapacity = 1024 * 1024;

// The same text and refusal as extraction's maxEntryBytes.
ArchiveError over_limit_error(uint64_t limit) {
  return ArchiveError::io(
      IoError::custom("entry is larger than the size limit of " + std::to_string(limit) + " bytes", FailureTag::Limit));
}

// Decoded and CRC-checked like extraction; the Buffer grows with what is
// decoded, so a declared size (true or not) only caps the first reservation.
// `observer` (the promise form) may stop it before every chunk.
Result<OwnedBuffer, Failure> read_entry(OpenedArchive& archive, const std::string& name, std::optional<uint64_t> limit,
                                        ExtractionObserver* observer = nullptr) {
  size_t index = 0;
  while (index < archive.entries.size() && archive.entries[index].name != name) ++index;
  if (index == archive.entries.size()) {
    return fail(Failure{kExtractPrefix, ArchiveError::entry_not_found().with_entry(name)});
  }
  auto with_entry = [&](ArchiveError error) { return Failure{kExtractPrefix, std::move(error).with_entry(name)}; };
  auto opened = openEntry(archive, index);
  if (!opened.ok()) return fail(with_entry(std::move(opened).error()));
  EntryReader reader = std::move(opened).value();
  const uint64_t declared = archive.entries[index].uncompressed_size;
  if (limit && declared > *limit) return fail(with_entry(over_limit_error(*limit)));
  OwnedBuffer out;
  out.reserve(static_cast<size_t>(std::min<uint64_t>(declared, kEntryInitialCapacity)));
  size_t filled = 0;
  for (;;) {
    if (observer != nullptr && observer->stop_requested()) return fail(with_entry(ArchiveError::aborted()));
    size_t want = kEntryReadChunk;
    // One byte past the limit is enough to know it is exceeded.
    if (limit) want = static_cast<size_t>(std::min<uint64_t>(want, *limit - filled + 1));
    out.resize(filled + want);
    auto n = reader.read(out.data() + filled, want);
    if (!n.ok()) return fail(with_entry(ArchiveError::io(std::move(n).error())));
    if (n.value() == 0) break;
    filled += n.value();
    if (limit && filled > *limit) return fail(with_entry(over_limit_error(*limit)));
  }
  out.resize(filled);
  out.shrink_to_fit();
  return out;
}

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

// ---- Background work ---------------------------------------------------------------

// Work run on a thread of its own, settled on the JavaScript thread through a
// thread-safe function: callback(error) or callback(null, value). The thread
// may outlive the environment: it reads the caller's memory (a Buffer source,
// the stop byte) only under the environment's lifetime, takes a gone
// environment for a stop, and finds the channel closed and stops delivering.
class BackgroundJob : public ExtractionObserver {
 public:
  // `stop_flag` is a byte of a Buffer that the JavaScript side sets on abort
  // (empty: never stopped but by the environment going away).
  BackgroundJob(std::shared_ptr<EnvLifetime> lifetime, BorrowedBuffer stop_flag)
      : lifetime_(std::move(lifetime)), stop_flag_(std::move(stop_flag)) {}
  virtual ~BackgroundJob() = default;
  virtual void run() = 0;
  // JavaScript thread: the value for callback(null, value), or the failure.
  virtual Result<napi_value, Failure> result(napi_env env) = 0;

  bool stop_requested() override { return stop_flag_set(); }
  void entry_started(const EntryRecord&, int) override {}

  static JsResult<napi_value> start(napi_env env, const std::shared_ptr<BackgroundJob>& job, napi_value callback) {
    napi_status status = napi_create_reference(env, callback, 1, &job->callback_);
    if (status != napi_ok) return fail(ModuleError(status, "Failed to create reference from callback"));
    napi_value name = nullptr;
    ZV_ASSIGN_OR_RETURN(name, string_to_js(env, "zarvik zip"));
    auto* holder = new std::shared_ptr<BackgroundJob>(job);
    status = napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, holder, &finalize, holder, &call_js,
                                             &job->tsfn_);
    if (status != napi_ok) {
      napi_delete_reference(env, job->callback_);
      delete holder;
      return fail(ModuleError(status, "Failed to create threadsafe function"));
    }
    // Run on the process's background threads, in call order; the id lets
    // an abort take a call that has not started off the queue.
    const uint64_t id = submitBackgroundCall(std::make_shared<Call>(job));
    if (id == 0) {
      napi_release_threadsafe_function(job->tsfn_, napi_tsfn_abort);
      return fail(ModuleError("Failed to start a thread"));
    }
    return number_to_js(env, static_cast<double>(id));
  }

 protected:
  // Any thread: queue a call of call_js with `tag`.
  void deliver(const void* tag, napi_threadsafe_function_call_mode mode) {
    std::shared_lock gate(gate_);
    if (!closed_) napi_call_threadsafe_function(tsfn_, const_cast<void*>(tag), mode);
  }
  // JavaScript thread, before the result: hand over progress collected so far.
  virtual void flush(napi_env) {}
  // JavaScript thread: a delivery other than the result's.
  virtual void message(napi_env, const void* /*tag*/) {}
  // JavaScript thread: a value JavaScript code threw for this call, which is
  // then what the callback gets as its error (nullptr: none).
  virtual napi_value thrown(napi_env) { return nullptr; }

  // Any thread: the caller asked to stop, or its environment is gone.
  bool stop_flag_set() {
    const LifetimeRead read(lifetime_.get());
    if (!read.alive()) return true;
    if (stop_flag_.size() == 0) return false;
    auto* flag = const_cast<uint8_t*>(stop_flag_.data());
    return std::atomic_ref<uint8_t>(*flag).load(std::memory_order_relaxed) != 0;
  }

  const std::shared_ptr<EnvLifetime>& lifetime() const { return lifetime_; }
  const BorrowedBuffer& stop_flag() const { return stop_flag_; }

  static inline const char kDone = 0;
  static inline const char kProgress = 0;

 private:
  // The job as the background threads see it.
  class Call final : public BackgroundCall {
   public:
    explicit Call(std::shared_ptr<BackgroundJob> job) : job_(std::move(job)) {}
    void run() noexcept override {
      job_->run();
      job_->deliver(&kDone, napi_tsfn_blocking);
      job_->release_channel();
    }
    // Taken off the queue by an abort: the JavaScript side has settled it.
    void cancelled() noexcept override { job_->release_channel(); }

   private:
    std::shared_ptr<BackgroundJob> job_;
  };

  void release_channel() {
    std::shared_lock gate(gate_);
    if (!closed_) napi_release_threadsafe_function(tsfn_, napi_tsfn_release);
  }

  static void finalize(napi_env env, void* data, void*) {
    auto* holder = static_cast<std::shared_ptr<BackgroundJob>*>(data);
    BackgroundJob& job = **holder;
    {
      std::unique_lock gate(job.gate_);
      job.closed_ = true;
    }
    if (job.callback_ != nullptr && env != nullptr) napi_delete_reference(env, job.callback_);
    job.callback_ = nullptr;
    job.release_references(env);
    delete holder;
  }

  static void call_js(napi_env env, napi_value, void* context, void* data) {
    if (env == nullptr) return;
    auto& job = **static_cast<std::shared_ptr<BackgroundJob>*>(context);
    job.flush(env);
    if (data != &kDone) {
      job.message(env, data);
      return;
    }
    napi_value callback = nullptr;
    if (napi_get_reference_value(env, job.callback_, &callback) != napi_ok || callback == nullptr) return;
    napi_value undefined = nullptr;
    napi_get_undefined(env, &undefined);
    if (napi_value thrown = job.thrown(env)) {
      napi_call_function(env, undefined, callback, 1, &thrown, nullptr);
      return;
    }
    auto outcome = job.result(env);
    if (outcome.ok()) {
      napi_value null_value = nullptr;
      napi_get_null(env, &null_value);
      napi_value argv[2] = {null_value, outcome.value()};
      napi_call_function(env, undefined, callback, 2, argv, nullptr);
    } else {
      napi_value argv[1] = {make_error(env, outcome.error())};
      napi_call_function(env, undefined, callback, 1, argv, nullptr);
    }
  }

  virtual void release_references(napi_env) {}

  std::shared_ptr<EnvLifetime> lifetime_;
  BorrowedBuffer stop_flag_;
  napi_ref callback_ = nullptr;
  napi_threadsafe_function tsfn_ = nullptr;
  std::shared_mutex gate_;
  bool closed_ = false;  // guarded by gate_: the host finalised tsfn_
};

struct StartedEntry {
  std::string name;
  int kind;
  uint64_t size;
  bool skipped;
  uint64_t bytes_written;  // by the extraction before this entry started
};

// extractInBackground: viaBuffer or viaFile on a thread of its own. Entry
// reports are collected here and handed over in batches: one delivery queued
// at a time, and at most one per kReportInterval (2 ms), checked at every entry and
// every chunk, so a stream of small entries costs few calls into JavaScript
// and a report waits at most about that long while the extraction moves on.
class ExtractJob final : public BackgroundJob {
 public:
  // `turn` is the place in the destination's line, taken at the call.
  // `filter` (may be null) is the options' filter, run on the JavaScript
  // thread over the listing of the archive this job opened.
  ExtractJob(std::shared_ptr<EnvLifetime> lifetime, Source source, std::string destination, BorrowedBuffer stop_flag,
             napi_ref on_entries, napi_ref filter, DestinationTurn turn, const ExtractionOptions& options)
      : BackgroundJob(std::move(lifetime), std::move(stop_flag)),
        source_(std::move(source)),
        destination_(std::move(destination)),
        on_entries_(on_entries),
        filter_(filter),
        turn_(std::move(turn)),
        options_(options) {}

  void run() override {
    // A call given up while it waited was settled by the JavaScript side
    // already; its turn passes without work.
    if (!turn_.wait([this] { return stop_flag_set(); }) || !claim_start()) {
      turn_.leave();
      failure_.emplace(Failure{kExtractPrefix, ArchiveError::aborted()});
      return;
    }
    auto outcome = open_and_extract();
    turn_.leave();
    if (!outcome.ok()) failure_.emplace(std::move(outcome).error());
  }

  // JavaScript thread: the listing posted by select_on_js_thread, run
  // through the filter; the job's thread waits for the selection.
  void message(napi_env env, const void* tag) override {
    if (tag != &kSelect) return;
    std::optional<std::vector<bool>> selection;
    napi_value thrown = nullptr;
    if (!stop_flag_set() && filter_ != nullptr) {
      auto selected = run_filter(env);
      if (selected.ok()) {
        selection.emplace(std::move(selected).value());
      } else {
        std::move(selected).error().throw_in(env);
        napi_get_and_clear_last_exception(env, &thrown);
      }
    }
    if (thrown != nullptr) napi_create_reference(env, thrown, 1, &thrown_);
    {
      std::lock_guard lock(selection_lock_);
      selection_ = std::move(selection);
      selection_state_ = selection_ ? SelectionState::Chosen : SelectionState::Refused;
    }
    selection_changed_.notify_all();
  }

  napi_value thrown(napi_env env) override {
    napi_value value = nullptr;
    if (thrown_ == nullptr || napi_get_reference_value(env, thrown_, &value) != napi_ok) return nullptr;
    return value;
  }

  bool stop_requested() override {
    if (has_pending_.load(std::memory_order_relaxed)) report_if_due();
    return stop_flag_set();
  }

  void entry_started(const EntryRecord& record, int kind) override { report(record, kind, false); }
  void entry_skipped(const EntryRecord& record, int kind) override { report(record, kind, true); }
  bool follows_entries() override { return on_entries_ != nullptr; }
  void file_written(uint64_t bytes) override { bytes_written_ += bytes; }

  Result<napi_value, Failure> result(napi_env env) override {
    napi_value value = nullptr;
    if (failure_) {
      // An abort settles with the name of the entry it stopped in, or `true`
      // between entries; the JavaScript side makes the AbortError.
      if (failure_->error.kind() == ArchiveError::Kind::Aborted) {
        const ArchiveError& stopped = failure_->error;
        if (stopped.has_entry()) {
          napi_create_string_utf8(env, stopped.entry().data(), stopped.entry().size(), &value);
        } else {
          napi_get_boolean(env, true, &value);
        }
        return value;
      }
      return fail(std::move(*failure_));
    }
    napi_get_boolean(env, false, &value);
    return value;
  }

 private:
  static constexpr std::chrono::microseconds kReportInterval{2000};

  void report(const EntryRecord& record, int kind, bool skipped) {
    if (on_entries_ == nullptr) return;
    {
      std::lock_guard lock(lock_);
      started_.push_back(StartedEntry{record.name, kind, record.uncompressed_size, skipped, bytes_written_});
    }
    has_pending_.store(true, std::memory_order_relaxed);
    report_if_due();
  }

  // Worker thread only (last_report_ is its own).
  void report_if_due() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_report_ < kReportInterval) return;
    {
      std::lock_guard lock(lock_);
      if (progress_queued_ || started_.empty()) return;
      progress_queued_ = true;
    }
    last_report_ = now;
    deliver(&kProgress, napi_tsfn_nonblocking);
  }

  void flush(napi_env env) override {
    std::vector<StartedEntry> batch;
    {
      std::lock_guard lock(lock_);
      batch.swap(started_);
      progress_queued_ = false;
      has_pending_.store(false, std::memory_order_relaxed);
    }
    if (batch.empty() || on_entries_ == nullptr) return;
    napi_value callback = nullptr;
    if (napi_get_reference_value(env, on_entries_, &callback) != napi_ok || callback == nullptr) return;
    // [name, kind, size, skipped, bytesWritten, name, ...]: one flat array
    // per batch.
    napi_value array = nullptr;
    if (napi_create_array_with_length(env, batch.size() * 5, &array) != napi_ok) return;
    uint32_t at = 0;
    for (const StartedEntry& entry : batch) {
      napi_value name = nullptr;
      napi_value kind = nullptr;
      napi_value size = nullptr;
      napi_value skipped = nullptr;
      napi_value written = nullptr;
      napi_create_string_utf8(env, entry.name.data(), entry.name.size(), &name);
      napi_create_string_utf8(env, kKindNames[entry.kind], NAPI_AUTO_LENGTH, &kind);
      napi_create_double(env, static_cast<double>(entry.size), &size);
      napi_set_element(env, array, at++, name);
      napi_set_element(env, array, at++, kind);
      napi_get_boolean(env, entry.skipped, &skipped);
      napi_set_element(env, array, at++, size);
      napi_set_element(env, array, at++, skipped);
      napi_create_double(env, static_cast<double>(entry.bytes_written), &written);
      napi_set_element(env, array, at++, written);
    }
    napi_value undefined = nullptr;
    napi_get_undefined(env, &undefined);
    napi_call_function(env, undefined, callback, 1, &array, nullptr);
    // A throwing onEntry must not break the extraction's settlement.
    bool pending = false;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
      napi_value ignored = nullptr;
      napi_get_and_clear_last_exception(env, &ignored);
    }
  }

  void release_references(napi_env env) override {
    for (napi_ref* ref : {&on_entries_, &filter_, &thrown_}) {
      if (*ref != nullptr && env != nullptr) napi_delete_reference(env, *ref);
      *ref = nullptr;
    }
  }

  enum class SelectionState { Waiting, Chosen, Refused };
  static inline const char kSelect = 0;
  static constexpr std::chrono::milliseconds kSelectionPoll{5};

  // The archive opened once, on this thread; with a filter, its listing goes
  // to the JavaScript thread and the extraction waits for the selection, so
  // a path is never opened again by name between the two.
  Result<Unit, Failure> open_and_extract() {
    ZV_ASSIGN_OR_RETURN(OpenedArchive archive, open_source(source_, lifetime()));
    if (filter_ == nullptr) return extract_opened(archive, destination_, this, options_);
    ExtractionOptions options = options_;
    std::optional<std::vector<bool>> selection = select_on_js_thread(archive);
    // A stop asked while the filter ran is seen before the destination is touched.
    if (!selection || stop_flag_set()) return fail(Failure{kExtractPrefix, ArchiveError::aborted()});
    options.selected = std::move(*selection);
    return extract_opened(archive, destination_, this, options);
  }

  // nullopt when the call was stopped, its environment went away, or the
  // filter threw (thrown_ then holds what it threw).
  std::optional<std::vector<bool>> select_on_js_thread(OpenedArchive& archive) {
    {
      std::lock_guard lock(selection_lock_);
      listed_ = list_archive(archive, link_judgement_of(options_));
    }
    deliver(&kSelect, napi_tsfn_blocking);
    std::unique_lock lock(selection_lock_);
    // Asked again every few milliseconds: a gone environment never answers.
    while (selection_state_ == SelectionState::Waiting) {
      lock.unlock();
      if (stop_flag_set()) return std::nullopt;
      lock.lock();
      selection_changed_.wait_for(lock, kSelectionPoll);
    }
    if (selection_state_ != SelectionState::Chosen) return std::nullopt;
    return std::move(selection_);
  }

  JsResult<std::vector<bool>> run_filter(napi_env env) {
    napi_value filter = nullptr;
    napi_status status = napi_get_reference_value(env, filter_, &filter);
    if (status != napi_ok || filter == nullptr) return fail(ModuleError(status, "Failed to get options.filter"));
    std::vector<ListedEntry> listed;
    {
      std::lock_guard lock(selection_lock_);
      listed.swap(listed_);
    }
    ZV_ASSIGN_OR_RETURN(napi_value listing, listing_to_js(env, listed));
    return select_entries(env, filter, listing);
  }

  // The control block's second word (bytes 4 to 7), shared with the
  // JavaScript side: 0 waiting, 1 started, 2 given up. Whichever side moves
  // it from 0 first decides whether the call ran (one compare-and-swap on
  // each side). Without the word the call simply starts.
  bool claim_start() {
    const LifetimeRead read(lifetime().get());
    if (!read.alive()) return false;
    constexpr size_t kStateOffset = 4;
    if (stop_flag().size() < kStateOffset + sizeof(int32_t)) return true;
    auto* word = const_cast<uint8_t*>(stop_flag().data()) + kStateOffset;
    if (reinterpret_cast<uintptr_t>(word) % std::atomic_ref<int32_t>::required_alignment != 0) return true;
    int32_t waiting = 0;
    return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(word)).compare_exchange_strong(waiting, 1);
  }

  Source source_;
  const std::string destination_;
  napi_ref on_entries_;
  napi_ref filter_;
  napi_ref thrown_ = nullptr;  // JavaScript thread only
  DestinationTurn turn_;
  const ExtractionOptions options_;
  std::optional<Failure> failure_;
  std::mutex selection_lock_;
  std::condition_variable selection_changed_;
  std::vector<ListedEntry> listed_;                           // guarded by selection_lock_
  std::optional<std::vector<bool>> selection_;                // guarded by selection_lock_
  SelectionState selection_state_ = SelectionState::Waiting;  // guarded by selection_lock_
  std::mutex lock_;
  std::vector<StartedEntry> started_;  // guarded by lock_
  uint64_t bytes_written_ = 0;         // the extracting thread's own
  bool progress_queued_ = false;       // guarded by lock_
  std::atomic<bool> has_pending_{false};
  std::chrono::steady_clock::time_point last_report_{};
};

// A listing or a read stopped by its caller settles with callback(null, null);
// the JavaScript side makes the AbortError.
napi_value stopped_value(napi_env env) {
  napi_value value = nullptr;
  napi_get_null(env, &value);
  return value;
}

class ListJob final : public BackgroundJob {
 public:
  ListJob(std::shared_ptr<EnvLifetime> lifetime, Source source, LinkJudgement links, BorrowedBuffer stop_flag)
      : BackgroundJob(std::move(lifetime), std::move(stop_flag)), source_(std::move(source)), links_(links) {}
  void run() override {
    if (stop_requested()) return;
    auto opened = open_source(source_, lifetime());
    if (stop_requested()) return;
    if (!opened.ok()) {
      failure_.emplace(std::move(opened).error());
      return;
    }
    listed_ = list_archive(opened.value(), links_);
    if (stop_requested()) return;
    done_ = true;
  }
  Result<napi_value, Failure> result(napi_env env) override {
    if (failure_) return fail(std::move(*failure_));
    if (!done_) return stopped_value(env);
    auto array = listing_to_js(env, listed_);
    if (!array.ok())
      return fail(Failure{"", ArchiveError::io(IoError::custom(array.error().reason(), FailureTag::OutOfMemory))});
    return array.value();
  }

 private:
  Source source_;
  LinkJudgement links_;
  std::vector<ListedEntry> listed_;
  std::optional<Failure> failure_;
  bool done_ = false;
};

class ReadJob final : public BackgroundJob {
 public:
  ReadJob(std::shared_ptr<EnvLifetime> lifetime, Source source, std::string name, std::optional<uint64_t> limit,
          BorrowedBuffer stop_flag)
      : BackgroundJob(std::move(lifetime), std::move(stop_flag)),
        source_(std::move(source)),
        name_(std::move(name)),
        limit_(limit) {}
  void run() override {
    if (stop_requested()) return;
    auto opened = open_source(source_, lifetime());
    if (stop_requested()) return;
    if (!opened.ok()) {
      failure_.emplace(std::move(opened).error());
      return;
    }
    auto bytes = read_entry(opened.value(), name_, limit_, this);
    if (!bytes.ok()) {
      if (bytes.error().error.kind() != ArchiveError::Kind::Aborted) failure_.emplace(std::move(bytes).error());
      return;
    }
    bytes_ = std::move(bytes).value();
    done_ = true;
  }
  Result<napi_value, Failure> result(napi_env env) override {
    if (failure_) return fail(std::move(*failure_));
    if (!done_) return stopped_value(env);
    auto buffer = buffer_to_js(env, std::move(bytes_));
    if (!buffer.ok())
      return fail(Failure{"", ArchiveError::io(IoError::custom(buffer.error().reason(), FailureTag::OutOfMemory))});
    return buffer.value();
  }

 private:
  Source source_;
  std::string name_;
  std::optional<uint64_t> limit_;
  OwnedBuffer bytes_;
  std::optional<Failure> failure_;
  bool done_ = false;
};

// ---- Methods -----------------------------------------------------------------------

JsResult<napi_value> with_destination_path(napi_env env, const CallArgs<1>& args) {
  ZV_ASSIGN_OR_RETURN(std::string path, text_from(env, args[0]));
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
  if (!opened.ok()) return throw_failure(env, opened.error());
  OpenedArchive& archive = opened.value();
  if (filter != nullptr) {
    ZV_ASSIGN_OR_RETURN(napi_value listing, listing_to_js(env, list_archive(archive, link_judgement_of(options))));
    ZV_ASSIGN_OR_RETURN(options.selected, select_entries(env, filter, listing));
    if (const auto* buffer = std::get_if<BorrowedBuffer>(&source)) {
      ZV_ASSIGN_OR_RETURN(const bool unchanged, buffer_unchanged(env, source_value, *buffer));
      if (!unchanged) {
        return throw_failure(
            env, Failure{kExtractPrefix,
                         ArchiveError::io(IoError::custom("the archive Buffer was detached or resized by the filter",
                                                          FailureTag::SourceChanged))});
      }
    }
  }
  auto outcome = extract_opened(archive, record.destinationPath, nullptr, options);
  if (!outcome.ok()) return throw_failure(env, outcome.error());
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
  if (!opened.ok()) return throw_failure(env, opened.error());
  return listing_to_js(env, list_archive(opened.value(), links));
}

JsResult<napi_value> read_entry_method(napi_env env, const CallArgs<3>& args) {
  ZV_ASSIGN_OR_RETURN(Source source, source_from(env, args[0]));
  ZV_ASSIGN_OR_RETURN(std::string name, text_from(env, args[1]));
  ZV_ASSIGN_OR_RETURN(std::optional<uint64_t> limit, size_limit_from(env, args[2]));
  auto opened = open_source(source);
  if (!opened.ok()) return throw_failure(env, opened.error());
  auto bytes = read_entry(opened.value(), name, limit);
  if (!bytes.ok()) return throw_failure(env, bytes.error());
  return buffer_to_js(env, std::move(bytes).value());
}

// cancelInBackground(id): true when the call had not started and never
// will (its callback is then never called).
JsResult<napi_value> cancel_in_background(napi_env env, const CallArgs<1>& args) {
  double id = 0;
  napi_status status = napi_get_value_double(env, args[0], &id);
  if (status != napi_ok) return fail(ModuleError(status, "id must be a number"));
  if (!(id >= 1) || id > 9007199254740991.0) return bool_to_js(env, false);
  return bool_to_js(env, cancelBackgroundCall(static_cast<uint64_t>(id)));
}

// configureExtraction(threads, memoryBytes): each a positive whole number
// or undefined (left as it is), checked by zarvik/pool first; returns
// [threads, memoryBytes] as they now stand.
JsResult<napi_value> configure_extraction(napi_env env, const CallArgs<2>& args) {
  ExtractionSettings settings = extractionSettings();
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
  configureExtraction(settings);
  backgroundThreadsChanged();
  napi_value array = nullptr;
  napi_status status = napi_create_array_with_length(env, 2, &array);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create napi array"));
  ZV_ASSIGN_OR_RETURN(napi_value threads, number_to_js(env, settings.threads));
  ZV_ASSIGN_OR_RETURN(napi_value memory, number_to_js(env, static_cast<double>(settings.memory_bytes)));
  napi_set_element(env, array, 0, threads);
  napi_set_element(env, array, 1, memory);
  return array;
}

// extractionLoad(): [decode-ahead workers, background calls running, bytes
// charged to the budget], for tests and benchmarks.
JsResult<napi_value> extraction_load(napi_env env, const CallArgs<0>&) {
  napi_value array = nullptr;
  napi_status status = napi_create_array_with_length(env, 3, &array);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create napi array"));
  const double values[3] = {static_cast<double>(decodeAheadWorkers()), static_cast<double>(backgroundCallsRunning()),
                            static_cast<double>(extractionBytesCharged())};
  for (uint32_t i = 0; i < 3; ++i) {
    ZV_ASSIGN_OR_RETURN(napi_value value, number_to_js(env, values[i]));
    napi_set_element(env, array, i, value);
  }
  return array;
}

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
  auto job = std::make_shared<ExtractJob>(std::move(lifetime), std::move(source), record->destinationPath,
                                          std::move(stop_flag), on_entries, filter, std::move(turn), options);
  return BackgroundJob::start(env, std::move(job), callback);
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
  return BackgroundJob::start(
      env, std::make_shared<ListJob>(std::move(lifetime), std::move(source), links, std::move(stop_flag)), callback);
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
  return BackgroundJob::start(
      env,
      std::make_shared<ReadJob>(std::move(lifetime), std::move(source), std::move(name), limit, std::move(stop_flag)),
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

// ---- Shared with the entry streams (binding_shared.h) ---------------------------------

JsResult<ArchiveSource> archive_source_from(napi_env env, napi_value value) { return source_from(env, value); }

ArchiveResult<OpenedArchive> open_archive_source(const ArchiveSource& source,
                                                 const std::shared_ptr<EnvLifetime>& lifetime) {
  auto opened = open_source(source, lifetime);
  if (!opened.ok()) return fail(std::move(opened).error().error);
  return std::move(opened).value();
}

napi_value archive_failure_to_js(napi_env env, FailureStage stage, const ArchiveError& error) {
  return make_error(env, Failure{stage == FailureStage::kOpening ? kOpenPrefix : kExtractPrefix, error});
}

JsResult<napi_value> archive_listing_to_js(napi_env env, OpenedArchive& archive) {
  return listing_to_js(env, list_archive(archive, LinkJudgement::kAsWritten));
}

JsResult<std::optional<uint64_t>> entry_size_limit_from(napi_env env, napi_value options) {
  return size_limit_from(env, options);
}

ArchiveError entry_over_limit(uint64_t limit) { return over_limit_error(limit); }

void register_class(napi_env env, napi_value exports) {
  define_class(env, exports, "ZipReader", kMethods);
  napi_value constructor = nullptr;
  if (napi_get_named_property(env, exports, "ZipReader", &constructor) == napi_ok) {
    define_stream_statics(env, constructor);
  }
}

void set_decode_ahead_enabled(bool enabled) { setDecodeAheadEnabled(enabled); }

double files_written_by_threads() { return static_cast<double>(filesWrittenByThreads()); }

void set_parallel_writers_mode(std::string_view mode) {
  setParallelWritersMode(mode == "off"      ? ParallelWritersMode::Off
                         : mode == "always" ? ParallelWritersMode::Always
                                            : ParallelWritersMode::Auto);
}

}  // namespace zv::zip
