// Entries as streams (zarvik/stream's openEntry and entries): an archive
// opened once, off the JavaScript thread, and held (its Buffer, or its one
// descriptor) by everything that reads it; each entry decoded one chunk per
// request of the JavaScript stream, so a consumer that stops reading stops
// the decoder, and memory stays at the stream's buffer, the chunks asked for
// and the decoder's state.
//
// A stream job is a BackgroundJob whose steps (open the archive and the
// entry, then decode one chunk) run on the background-call threads that the
// promise forms share, at most `threads` in the process: a step is queued
// only when the JavaScript side has asked for a chunk, so a paused stream
// holds no thread. Its decoded chunks and its decoder's state count in the
// extraction budget (BudgetCharge), a chunk until the stream has asked for
// the next one (the chunks decoded ahead of a paused stream stay counted).
// Statics on ZipReader (not enumerable):
//
//   openStreamArchive(source, onEvent)          -> control
//   streamEntry(archive | source, nameOrIndex, options, onEvent) -> control
//   streamEntryRequest(control)                 one more chunk wanted
//   streamEntryStop(control)                    no more: the decoder stops
//
// onEvent(error) on failure; onEvent(null, chunk) for bytes, onEvent(null,
// null) at the end (after the CRC-32 check), onEvent(null, [archive,
// listing]) when an archive was opened for openStreamArchive.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "background_job.h"
#include "env_state.h"
#include "trampoline.h"
#include "zip/binding_shared.h"

namespace zv::zip {
namespace {

// Decoded bytes per chunk handed to JavaScript, at most. A consumer writes
// what it is given as it is: writes of 2 MiB and more into a file's page
// cache took the kernel's slow path for large pages (a 200 MiB file in 4 MiB
// writes ran from 0.04 to 0.4 s, in 1 MiB writes 0.035 s every time), and
// below 1 MiB the hand-overs start to cost. A smaller entry gets a chunk of
// its declared size (plus the byte that sees its end).
constexpr size_t kChunkBytes = 1024 * 1024;
constexpr size_t kMinChunkBytes = 4 * 1024;
// Chunks the decoder may have ready beyond those asked for, so that decoding
// the next overlaps the consumer's work on the last (a write to a file).
constexpr uint64_t kChunksAhead = 8;
// Chunk memory kept for the decoder after its copy: it fills one at a time.
constexpr size_t kSpareChunks = 2;
struct FreeBytes {
  void operator()(uint8_t* bytes) const { std::free(bytes); }
};

// A chunk's memory kept for the decoder, counted in the budget while kept.
struct ChargedMemory {
  std::unique_ptr<uint8_t, FreeBytes> memory;
  BudgetCharge charge;
};
using SpareMemory = std::vector<ChargedMemory>;

// Decoded bytes, not zeroed first: the decoder writes every byte handed out.
struct Chunk {
  std::unique_ptr<uint8_t, FreeBytes> data;
  size_t size = 0;
};

// An opened archive and what keeps its bytes alive: the Buffer's reference,
// or (in `archive.source_file`) the one descriptor opened and checked. Shared
// by its JavaScript handle and every stream of its entries; the archive is
// destroyed before the source it points into.
struct StreamArchive {
  ArchiveSource source;
  OpenedArchive archive;
  // openEntry records where an entry's data starts in its record.
  std::mutex open_lock;
};

constexpr napi_type_tag kArchiveTag = {0x7a61'7276'696b'7374ULL, 0x7265'616d'6172'6368ULL};
constexpr napi_type_tag kControlTag = {0x7a61'7276'696b'7374ULL, 0x7265'616d'6374'726cULL};

struct Delivery {
  enum class Kind { kChunk, kEnd, kFailure, kOpened };
  Kind kind;
  Chunk bytes;
  FailureStage stage = FailureStage::kReading;
  std::optional<ArchiveError> error;
  // A chunk's bytes, counted in the extraction budget while it is ahead of
  // what the stream asked for.
  BudgetCharge charge;
};

class EntryStreamJob final : public BackgroundJob {
 public:
  // Which entry: a name as readEntry takes it, an index as entries gives it;
  // none for a job that only opens the archive.
  using Which = std::variant<std::monostate, std::string, size_t>;

  EntryStreamJob(napi_env env, std::shared_ptr<EnvLifetime> lifetime, std::optional<ArchiveSource> source,
                 std::shared_ptr<StreamArchive> archive, Which which, std::optional<uint64_t> limit)
      : BackgroundJob(env, std::move(lifetime), extraction_executor()),
        source_(std::move(source)),
        archive_(std::move(archive)),
        which_(std::move(which)),
        limit_(limit) {}

  static JsResult<napi_value> start(napi_env env, const std::shared_ptr<EntryStreamJob>& job, napi_value on_event,
                                    bool hold_loop) {
    napi_status status = napi_create_reference(env, on_event, 1, &job->on_event_);
    if (status != napi_ok) return fail(ModuleError(status, "Failed to create reference from callback"));
    // A stream keeps the process alive only while it waits for bytes it
    // asked for; a paused or forgotten one does not.
    auto opened = open_channel(env, job, "zarvik zip stream", hold_loop);
    if (!opened.ok()) {
      job->channel_finalised(env);
      return fail(std::move(opened).error());
    }
    napi_value control = nullptr;
    auto* control_holder = new std::shared_ptr<EntryStreamJob>(job);
    status = napi_create_external(env, control_holder, &finalize_control, nullptr, &control);
    if (status != napi_ok) {
      delete control_holder;
    } else {
      status = napi_type_tag_object(env, control, &kControlTag);
    }
    if (status != napi_ok) {
      job->stop();
      job->release_channel();
      return fail(ModuleError(status, "Failed to create the stream's handle"));
    }
    // The first step opens (the archive, the entry); each later one decodes
    // a chunk, queued only once one is wanted.
    {
      std::lock_guard lock(job->lock_);
      job->in_step_ = true;
    }
    if (job->schedule_step() == 0) {
      job->stop();
      job->release_channel();
      return fail(ModuleError("Failed to start a thread"));
    }
    return control;
  }

  // JavaScript thread: one more chunk wanted.
  void request(napi_env env) {
    bool schedule = false;
    BudgetCharge taken;
    {
      std::lock_guard lock(lock_);
      ++credits_;
      schedule = next_step_due();
      // The stream has taken a chunk: one fewer is ahead of it.
      if (!ahead_charges_.empty()) {
        taken = std::move(ahead_charges_.front());
        ahead_charges_.pop_front();
      }
    }
    if (schedule) schedule_step();
    if (awaiting_++ == 0) hold_loop(true);
  }

  // Any thread: no more work; a decoder between steps stops at once (its
  // state is given back here), one in a step at its end (a chunk).
  void stop() {
    std::optional<EntryReader> reader;
    BudgetCharge state;
    std::deque<BudgetCharge> ahead;
    SpareMemory spares;
    {
      std::lock_guard lock(lock_);
      stopped_ = true;
      ahead.swap(ahead_charges_);
      spares.swap(spare_memory_);
      if (!in_step_) {
        reader = std::move(reader_);
        reader_.reset();
        state = std::move(state_charge_);
      }
    }
  }

 private:
  // ---- The steps (the executor's threads, one step at a time) -------------------

  void step() noexcept override {
    // Only steps set started_, and one step follows another through lock_.
    const bool more = started_ ? decode_chunk() : prepare();
    std::optional<EntryReader> spent;
    BudgetCharge spent_state;
    SpareMemory spent_spares;
    bool schedule = false;
    {
      std::lock_guard lock(lock_);
      started_ = true;
      in_step_ = false;
      if (!more) finished_ = true;
      if (finished_ || stopped_) {
        spent = std::move(reader_);
        reader_.reset();
        spent_state = std::move(state_charge_);
        spent_spares.swap(spare_memory_);
      } else {
        schedule = next_step_due();
      }
    }
    // The channel stays open: the JavaScript side closes it once it has had
    // the last delivery or stopped the stream, so a delivery queued before
    // anyone asked for it still arrives when someone does. This thread
    // counts as running, so the next step is queued, never refused.
    if (schedule) schedule_step();
  }

  // Its environment gone (or the step dropped): nothing more is decoded.
  void step_skipped() noexcept override {
    {
      std::lock_guard lock(lock_);
      in_step_ = false;
      finished_ = true;
    }
    stop();
  }

  // With lock_ held: true, with the credit taken and the step marked, when
  // a chunk is wanted and no step is queued or running.
  bool next_step_due() {
    if (in_step_ || !started_ || finished_ || stopped_ || credits_ == 0) return false;
    --credits_;
    in_step_ = true;
    return true;
  }

  bool stop_requested() {
    std::lock_guard lock(lock_);
    return stopped_;
  }

  // Opens the archive if the job was given a source, then the entry; false
  // when there is nothing more to do (a failure, a stop, or a job that only
  // opened the archive).
  bool prepare() {
    if (stop_requested()) return false;
    if (!archive_) {
      auto opened = open_archive_source(*source_, lifetime());
      if (!opened.ok()) return failed(FailureStage::kOpening, std::move(opened).error());
      auto archive = std::make_shared<StreamArchive>();
      archive->source = std::move(*source_);
      archive->archive = std::move(opened).value();
      archive_ = std::move(archive);
      source_.reset();
    }
    if (std::holds_alternative<std::monostate>(which_)) {
      deliver(Delivery{Delivery::Kind::kOpened, {}, FailureStage::kOpening, std::nullopt, {}});
      return false;
    }
    OpenedArchive& archive = archive_->archive;
    size_t index = 0;
    if (const auto* name = std::get_if<std::string>(&which_)) {
      name_ = *name;
      while (index < archive.entries.size() && archive.entries[index].name != name_) ++index;
    } else {
      index = std::get<size_t>(which_);
      if (index < archive.entries.size()) name_ = archive.entries[index].name;
    }
    if (index >= archive.entries.size()) {
      return failed(FailureStage::kReading, ArchiveError::entry_not_found().with_entry(name_));
    }
    {
      std::lock_guard lock(archive_->open_lock);
      // A reader of its own over the one descriptor: streams of one archive
      // run side by side.
      auto file = archive.source_file ? ArchiveFile::another_reader(archive.source_file) : nullptr;
      auto opened = openEntry(archive, index, file);
      if (!opened.ok()) return failed(FailureStage::kReading, std::move(opened).error().with_entry(name_));
      reader_.emplace(std::move(opened).value());
    }
    // The decoder's state counts in the extraction budget while the stream
    // may still read (a paused stream holds it).
    BudgetCharge state(reader_->decoder_state_bytes());
    {
      std::lock_guard lock(lock_);
      state_charge_ = std::move(state);
    }
    const uint64_t declared = archive.entries[index].uncompressed_size;
    if (limit_ && declared > *limit_)
      return failed(FailureStage::kReading, entry_over_limit(*limit_).with_entry(name_));
    // A declared size that lies costs more hand-overs, never more memory.
    chunk_bytes_ = static_cast<size_t>(std::clamp<uint64_t>(declared + 1, kMinChunkBytes, kChunkBytes));
    return true;
  }

  // One chunk, or what is left of the entry and its end, or its failure
  // (after the bytes decoded before it). False once the entry is over.
  bool decode_chunk() {
    if (stop_requested()) return false;
    ChargedMemory taken = take_chunk_memory();
    BudgetCharge charge = std::move(taken.charge);
    Chunk chunk{std::move(taken.memory), 0};
    if (!chunk.data)
      return failed(FailureStage::kReading,
                    ArchiveError::io(IoError::custom("out of memory", FailureTag::OutOfMemory)).with_entry(name_));
    while (chunk.size < chunk_bytes_) {
      size_t want = chunk_bytes_ - chunk.size;
      // One byte past the limit is enough to know it is exceeded.
      if (limit_) want = static_cast<size_t>(std::min<uint64_t>(want, *limit_ - decoded_ + 1));
      auto n = reader_->read(chunk.data.get() + chunk.size, want);
      if (!n.ok()) {
        hand_over_part(std::move(chunk), std::move(charge));
        return failed(FailureStage::kReading, ArchiveError::io(std::move(n).error()).with_entry(name_));
      }
      if (n.value() == 0) {
        hand_over_part(std::move(chunk), std::move(charge));
        deliver(Delivery{Delivery::Kind::kEnd, {}, FailureStage::kReading, std::nullopt, {}});
        return false;
      }
      chunk.size += n.value();
      decoded_ += n.value();
      if (limit_ && decoded_ > *limit_) {
        return failed(FailureStage::kReading, entry_over_limit(*limit_).with_entry(name_));
      }
      if (stop_requested()) return false;
    }
    deliver(
        Delivery{Delivery::Kind::kChunk, std::move(chunk), FailureStage::kReading, std::nullopt, std::move(charge)});
    return true;
  }

  void hand_over_part(Chunk chunk, BudgetCharge charge) {
    if (chunk.size == 0) return;
    deliver(
        Delivery{Delivery::Kind::kChunk, std::move(chunk), FailureStage::kReading, std::nullopt, std::move(charge)});
  }

  bool failed(FailureStage stage, ArchiveError error) {
    deliver(Delivery{Delivery::Kind::kFailure, {}, stage, std::move(error), {}});
    return false;
  }

  void deliver(Delivery delivery) {
    {
      std::lock_guard lock(lock_);
      if (stopped_) return;
      ready_.push_back(std::move(delivery));
    }
    BackgroundJob::deliver(nullptr);
  }

  // ---- The JavaScript thread -------------------------------------------------------

  // Chunks are copied into Buffers of the host's own, and their memory goes
  // back to the decoder. A Buffer that owned decoder memory kept it until the
  // collector ran, so each chunk was fresh memory from the kernel: a 200 MiB
  // entry piped to a file then spent several times viaFile's system time
  // (huge pages made it worse, with the kernel's compaction stalls), while
  // the copy costs a few percent and the host's allocator reuses what the
  // collector frees.
  JsResult<napi_value> chunk_to_js(napi_env env, Chunk chunk) {
    napi_value buffer = nullptr;
    napi_status status = napi_create_buffer_copy(env, chunk.size, chunk.data.get(), nullptr, &buffer);
    give_back_chunk_memory(std::move(chunk.data));
    if (status != napi_ok) return fail(ModuleError(status, "Failed to create napi buffer"));
    return buffer;
  }

  // Decoder: memory for the next chunk with its charge, a spare one when
  // there is (the decoder's chunk size is fixed per entry).
  ChargedMemory take_chunk_memory() {
    {
      std::lock_guard lock(lock_);
      if (!spare_memory_.empty()) {
        auto spare = std::move(spare_memory_.back());
        spare_memory_.pop_back();
        return spare;
      }
    }
    ChargedMemory fresh;
    fresh.charge = BudgetCharge(chunk_bytes_);
    fresh.memory.reset(static_cast<uint8_t*>(std::malloc(chunk_bytes_)));
    return fresh;
  }

  // JavaScript thread: a chunk's memory after its copy, kept (and charged)
  // for the decoder; the copy stays charged as the chunk was, until the
  // stream asks for more.
  void give_back_chunk_memory(std::unique_ptr<uint8_t, FreeBytes> memory) {
    if (!memory) return;
    // Charged outside lock_ and, when not kept, given back after it.
    ChargedMemory spare;
    spare.memory = std::move(memory);
    spare.charge = BudgetCharge(chunk_bytes_);
    std::lock_guard lock(lock_);
    if (stopped_ || finished_ || spare_memory_.size() >= kSpareChunks) return;
    spare_memory_.push_back(std::move(spare));
  }

  JsResult<napi_value> value_of(napi_env env, Delivery& delivery) {
    switch (delivery.kind) {
      case Delivery::Kind::kChunk: return chunk_to_js(env, std::move(delivery.bytes));
      case Delivery::Kind::kEnd: {
        napi_value null_value = nullptr;
        napi_get_null(env, &null_value);
        return null_value;
      }
      case Delivery::Kind::kOpened: {
        napi_value pair = nullptr;
        napi_value handle = nullptr;
        ZV_ASSIGN_OR_RETURN(napi_value listing, archive_listing_to_js(env, archive_->archive));
        auto* holder = new std::shared_ptr<StreamArchive>(archive_);
        napi_status status = napi_create_external(env, holder, &finalize_archive, nullptr, &handle);
        if (status != napi_ok) {
          delete holder;
          return fail(ModuleError(status, "Failed to create the archive's handle"));
        }
        status = napi_type_tag_object(env, handle, &kArchiveTag);
        if (status == napi_ok) status = napi_create_array_with_length(env, 2, &pair);
        if (status == napi_ok) status = napi_set_element(env, pair, 0, handle);
        if (status == napi_ok) status = napi_set_element(env, pair, 1, listing);
        if (status != napi_ok) return fail(ModuleError(status, "Failed to create the opened archive"));
        return pair;
      }
      case Delivery::Kind::kFailure: break;
    }
    return fail(ModuleError("not a value"));
  }

  void delivered(napi_env env, void*) override {
    std::deque<Delivery> batch;
    {
      std::lock_guard lock(lock_);
      batch.swap(ready_);
    }
    napi_value on_event = nullptr;
    if (on_event_ == nullptr || napi_get_reference_value(env, on_event_, &on_event) != napi_ok || on_event == nullptr) {
      return;
    }
    napi_value undefined = nullptr;
    napi_get_undefined(env, &undefined);
    for (Delivery& delivery : batch) {
      napi_value argv[2] = {nullptr, nullptr};
      size_t argc = 2;
      if (delivery.kind == Delivery::Kind::kChunk) {
        if (awaiting_ > 0 && --awaiting_ == 0) hold_loop(false);
      } else if (awaiting_ > 0) {
        awaiting_ = 0;
        hold_loop(false);
      }
      if (delivery.kind == Delivery::Kind::kFailure) {
        argv[0] = module_error_from(*delivery.error, delivery.stage).to_js(env);
        argc = 1;
      } else {
        auto value = value_of(env, delivery);
        if (value.ok()) {
          napi_get_null(env, &argv[0]);
          argv[1] = value.value();
        } else {
          argv[0] =
              module_error_from(ArchiveError::io(IoError::custom(value.error().reason(), FailureTag::OutOfMemory)),
                                FailureStage::kReading)
                  .to_js(env);
          argc = 1;
        }
      }
      // Handed over: the chunk stays charged until the stream asks for
      // another (or stops), as one of the chunks decoded ahead of it.
      if (delivery.charge.bytes() != 0) {
        std::lock_guard lock(lock_);
        if (!stopped_) ahead_charges_.push_back(std::move(delivery.charge));
      }
      const bool last = delivery.kind != Delivery::Kind::kChunk;
      if (last) release_channel();
      if (argv[0] == nullptr) continue;
      // The JavaScript side reports its own exceptions; a pending one here
      // means the environment is going away.
      if (napi_call_function(env, undefined, on_event, argc, argv, nullptr) != napi_ok) break;
      if (last) break;
    }
  }

  void channel_finalised(napi_env env) override {
    // The environment may be going away with the stream paused: its decoder
    // stops here.
    stop();
    if (on_event_ != nullptr && env != nullptr) napi_delete_reference(env, on_event_);
    on_event_ = nullptr;
  }

  static void finalize_control(napi_env, void* data, void*) {
    auto* holder = static_cast<std::shared_ptr<EntryStreamJob>*>(data);
    (*holder)->stop();
    (*holder)->release_channel();
    delete holder;
  }

  static void finalize_archive(napi_env, void* data, void*) {
    delete static_cast<std::shared_ptr<StreamArchive>*>(data);
  }

  std::optional<ArchiveSource> source_;     // until opened (first step)
  std::shared_ptr<StreamArchive> archive_;  // set before the first step, or by it before any delivery
  Which which_;
  std::optional<uint64_t> limit_;
  std::string name_;
  // The steps' own, one step at a time (in_step_ hands them from step to
  // step); stop() takes them between steps.
  std::optional<EntryReader> reader_;
  BudgetCharge state_charge_;         // guarded by lock_
  uint64_t decoded_ = 0;              // the steps'
  size_t chunk_bytes_ = kChunkBytes;  // the steps'

  napi_ref on_event_ = nullptr;  // JavaScript thread
  uint64_t awaiting_ = 0;        // JavaScript thread: requests not yet answered

  std::mutex lock_;
  uint64_t credits_ = kChunksAhead;  // guarded by lock_
  bool in_step_ = false;             // guarded by lock_: a step is queued or running
  bool started_ = false;             // set under lock_ by the first step
  bool finished_ = false;            // guarded by lock_
  bool stopped_ = false;             // guarded by lock_
  std::deque<Delivery> ready_;
  SpareMemory spare_memory_;  // guarded by lock_
  // The chunks handed over and not yet followed by a request: at most the
  // two decoded ahead (guarded by lock_).
  std::deque<BudgetCharge> ahead_charges_;
};

// ---- Arguments ---------------------------------------------------------------------

JsResult<bool> has_tag(napi_env env, napi_value value, const napi_type_tag& tag) {
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, value, &type);
  if (status != napi_ok) return fail(ModuleError(status, ""));
  if (type != napi_external) return false;
  bool tagged = false;
  status = napi_check_object_type_tag(env, value, &tag, &tagged);
  if (status != napi_ok) return fail(ModuleError(status, ""));
  return tagged;
}

JsResult<std::shared_ptr<EntryStreamJob>> control_from(napi_env env, napi_value value) {
  ZV_ASSIGN_OR_RETURN(bool tagged, has_tag(env, value, kControlTag));
  if (!tagged) return fail(ModuleError(napi_invalid_arg, "not a stream handle"));
  void* data = nullptr;
  napi_status status = napi_get_value_external(env, value, &data);
  if (status != napi_ok) return fail(ModuleError(status, "not a stream handle"));
  return *static_cast<std::shared_ptr<EntryStreamJob>*>(data);
}

JsResult<napi_value> function_argument(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, value, &type);
  if (status != napi_ok || type != napi_function) {
    return fail(ModuleError(napi_function_expected, "callback must be a function"));
  }
  return value;
}

// ---- Statics -------------------------------------------------------------------------

JsResult<napi_value> open_stream_archive(napi_env env, const CallArgs<2>& args) {
  ZV_ASSIGN_OR_RETURN(std::shared_ptr<EnvLifetime> lifetime, env_lifetime(env));
  ZV_ASSIGN_OR_RETURN(ArchiveSource source, archive_source_from(env, args[0]));
  ZV_ASSIGN_OR_RETURN(napi_value on_event, function_argument(env, args[1]));
  auto job = std::make_shared<EntryStreamJob>(env, std::move(lifetime), std::move(source), nullptr, std::monostate{},
                                              std::nullopt);
  return EntryStreamJob::start(env, job, on_event, true);
}

JsResult<napi_value> stream_entry(napi_env env, const CallArgs<4>& args) {
  ZV_ASSIGN_OR_RETURN(std::shared_ptr<EnvLifetime> lifetime, env_lifetime(env));
  std::optional<ArchiveSource> source;
  std::shared_ptr<StreamArchive> archive;
  ZV_ASSIGN_OR_RETURN(bool is_archive, has_tag(env, args[0], kArchiveTag));
  if (is_archive) {
    void* data = nullptr;
    napi_status status = napi_get_value_external(env, args[0], &data);
    if (status != napi_ok) return fail(ModuleError(status, "not an archive handle"));
    archive = *static_cast<std::shared_ptr<StreamArchive>*>(data);
  } else {
    ZV_ASSIGN_OR_RETURN(ArchiveSource converted, archive_source_from(env, args[0]));
    source.emplace(std::move(converted));
  }
  EntryStreamJob::Which which;
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, args[1], &type) == napi_ok && type == napi_number && archive) {
    uint32_t index = 0;
    napi_status status = napi_get_value_uint32(env, args[1], &index);
    if (status != napi_ok) return fail(ModuleError(status, "index must be a number"));
    which = static_cast<size_t>(index);
  } else {
    ZV_ASSIGN_OR_RETURN(std::string name, text_from(env, args[1]));
    which = std::move(name);
  }
  ZV_ASSIGN_OR_RETURN(std::optional<uint64_t> limit, entry_size_limit_from(env, args[2]));
  ZV_ASSIGN_OR_RETURN(napi_value on_event, function_argument(env, args[3]));
  auto job = std::make_shared<EntryStreamJob>(env, std::move(lifetime), std::move(source), std::move(archive),
                                              std::move(which), limit);
  return EntryStreamJob::start(env, job, on_event, false);
}

JsResult<napi_value> stream_entry_request(napi_env env, const CallArgs<1>& args) {
  ZV_ASSIGN_OR_RETURN(std::shared_ptr<EntryStreamJob> job, control_from(env, args[0]));
  job->request(env);
  return undefined_to_js(env);
}

JsResult<napi_value> stream_entry_stop(napi_env env, const CallArgs<1>& args) {
  ZV_ASSIGN_OR_RETURN(std::shared_ptr<EntryStreamJob> job, control_from(env, args[0]));
  job->stop();
  job->release_channel();
  return undefined_to_js(env);
}

}  // namespace

void define_stream_statics(napi_env env, napi_value constructor) {
  // Static, not enumerable, as the other additions to ZipReader.
  const napi_property_descriptor statics[] = {
      {"openStreamArchive", nullptr, trampoline<2, open_stream_archive>, nullptr, nullptr, nullptr, napi_default,
       nullptr},
      {"streamEntry", nullptr, trampoline<4, stream_entry>, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"streamEntryRequest", nullptr, trampoline<1, stream_entry_request>, nullptr, nullptr, nullptr, napi_default,
       nullptr},
      {"streamEntryStop", nullptr, trampoline<1, stream_entry_stop>, nullptr, nullptr, nullptr, napi_default, nullptr},
  };
  napi_status status = napi_define_properties(env, constructor, std::size(statics), statics);
  if (status != napi_ok) ModuleError(status, "Failed to register the entry streams").throw_in(env);
}

}  // namespace zv::zip
