// The background forms of ZipReader (extractInBackground,
// listEntriesInBackground, readEntryInBackground): each call a job on the
// process's background threads, settled on the JavaScript thread.
#include "zip/binding_jobs.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "background_job.h"
#include "zip/entry_filter_js.h"

namespace zv::zip {
namespace {

// Runs the jobs' steps on the process's background-call threads
// (background_calls.h): at most `threads` at once, in call order.
class BackgroundCallExecutor final : public JobExecutor {
 public:
  uint64_t submit(std::shared_ptr<ExecutorTask> task) override {
    return submit_background_call(std::make_shared<Call>(std::move(task)));
  }
  bool cancel(uint64_t id) override { return cancel_background_call(id); }

 private:
  class Call final : public BackgroundCall {
   public:
    explicit Call(std::shared_ptr<ExecutorTask> task) : task_(std::move(task)) {}
    void run() noexcept override { task_->run(); }
    void cancelled() noexcept override { task_->cancelled(); }

   private:
    std::shared_ptr<ExecutorTask> task_;
  };
};

// A promise form's call as one step, settled on the JavaScript thread:
// callback(error) or callback(null, value). The step may outlive the
// environment: it reads the caller's memory (a Buffer source, the stop byte)
// only under the environment's lifetime, takes a gone environment for a
// stop, and finds the channel closed and stops delivering.
class PromiseJob : public BackgroundJob, public ExtractionObserver {
 public:
  // `stop_flag` is a byte of a Buffer that the JavaScript side sets on abort
  // (empty: never stopped but by the environment going away).
  PromiseJob(napi_env env, std::shared_ptr<EnvLifetime> lifetime, BorrowedBuffer stop_flag)
      : BackgroundJob(env, std::move(lifetime), extraction_executor()), stop_flag_(std::move(stop_flag)) {}
  virtual void run() = 0;
  // JavaScript thread: the value for callback(null, value), or the failure.
  virtual Result<napi_value, ArchiveFailure> result(napi_env env) = 0;

  bool stop_requested() override { return stop_flag_set(); }
  void entry_started(const EntryRecord&) override {}

  static JsResult<napi_value> start(napi_env env, const std::shared_ptr<PromiseJob>& job, napi_value callback) {
    napi_status status = napi_create_reference(env, callback, 1, &job->callback_);
    if (status != napi_ok) return fail(ModuleError(status, "Failed to create reference from callback"));
    auto opened = open_channel(env, job, "zarvik zip", true);
    if (!opened.ok()) {
      job->channel_finalised(env);
      return fail(std::move(opened).error());
    }
    // Run on the process's background threads, in call order; the id lets
    // an abort take a call that has not started off the queue.
    const uint64_t id = job->schedule_step();
    if (id == 0) {
      job->release_channel();
      return fail(ModuleError("Failed to start a thread"));
    }
    napi_value value = nullptr;
    status = napi_create_double(env, static_cast<double>(id), &value);
    if (status != napi_ok) return fail(ModuleError(status, "Failed to create napi number"));
    return value;
  }

 protected:
  // JavaScript thread, before the result: hand over progress collected so far.
  virtual void flush(napi_env) {}
  // JavaScript thread: a delivery other than the result's.
  virtual void message(napi_env, const void* /*tag*/) {}
  // JavaScript thread: a value JavaScript code threw for this call, which is
  // then what the callback gets as its error (nullptr: none).
  virtual napi_value thrown(napi_env) { return nullptr; }

  // Any thread: queue a call of delivered with `tag`.
  void deliver(const void* tag) { BackgroundJob::deliver(const_cast<void*>(tag)); }

  // Any thread: the caller asked to stop, or its environment is gone.
  bool stop_flag_set() {
    const LifetimeRead read(lifetime().get());
    if (!read.alive()) return true;
    if (stop_flag_.size() == 0) return false;
    auto* flag = const_cast<uint8_t*>(stop_flag_.data());
    return std::atomic_ref<uint8_t>(*flag).load(std::memory_order_relaxed) != 0;
  }

  const BorrowedBuffer& stop_flag() const { return stop_flag_; }

  static inline const char kDone = 0;
  static inline const char kProgress = 0;

 private:
  // The whole call is one step; taken off the queue by an abort instead,
  // the JavaScript side has settled it (step_skipped releases the channel).
  void step() noexcept override {
    run();
    deliver(&kDone);
    release_channel();
  }

  void channel_finalised(napi_env env) override {
    if (callback_ != nullptr && env != nullptr) napi_delete_reference(env, callback_);
    callback_ = nullptr;
    release_references(env);
  }

  void delivered(napi_env env, void* data) override {
    flush(env);
    if (data != &kDone) {
      message(env, data);
      return;
    }
    napi_value callback = nullptr;
    if (napi_get_reference_value(env, callback_, &callback) != napi_ok || callback == nullptr) return;
    napi_value undefined = nullptr;
    napi_get_undefined(env, &undefined);
    if (napi_value thrown_value = thrown(env)) {
      napi_call_function(env, undefined, callback, 1, &thrown_value, nullptr);
      return;
    }
    auto outcome = result(env);
    if (outcome.ok()) {
      napi_value null_value = nullptr;
      napi_get_null(env, &null_value);
      napi_value argv[2] = {null_value, outcome.value()};
      napi_call_function(env, undefined, callback, 2, argv, nullptr);
    } else {
      napi_value argv[1] = {module_error_from(outcome.error()).to_js(env)};
      napi_call_function(env, undefined, callback, 1, argv, nullptr);
    }
  }

  virtual void release_references(napi_env) {}

  BorrowedBuffer stop_flag_;
  napi_ref callback_ = nullptr;  // JavaScript thread
};

struct StartedEntry {
  std::string name;
  EntryKind kind;
  uint64_t size;
  bool skipped;
  uint64_t bytes_written;  // by the extraction before this entry started
};

// extractInBackground: viaBuffer or viaFile on a thread of its own. Entry
// reports are collected here and handed over in batches: one delivery queued
// at a time, and at most one per kReportInterval (2 ms), checked at every entry and
// every chunk, so a stream of small entries costs few calls into JavaScript
// and a report waits at most about that long while the extraction moves on.
class ExtractJob final : public PromiseJob {
 public:
  // `turn` is the place in the destination's line, taken at the call.
  // `filter` (may be null) is the options' filter, run on the JavaScript
  // thread over the listing of the archive this job opened.
  ExtractJob(napi_env env, std::shared_ptr<EnvLifetime> lifetime, ArchiveSource source, std::string destination,
             BorrowedBuffer stop_flag, napi_ref on_entries, napi_ref filter, DestinationTurn turn,
             const ExtractionOptions& options)
      : PromiseJob(env, std::move(lifetime), std::move(stop_flag)),
        source_(std::move(source)),
        destination_(std::move(destination)),
        on_entries_(on_entries),
        filter_(filter),
        turn_(std::move(turn)),
        options_(options) {}

  // Its environment gone before it started, or taken off the queue: its
  // turn passes without work.
  void step_skipped() noexcept override {
    turn_.leave();
    release_channel();
  }

  void run() override {
    // A call given up while it waited was settled by the JavaScript side
    // already; its turn passes without work.
    if (!turn_.wait([this] { return stop_flag_set(); }) || !claim_start()) {
      turn_.leave();
      failure_.emplace(ArchiveFailure{FailureStage::kReading, ArchiveError::aborted()});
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

  void entry_started(const EntryRecord& record) override { report(record, false); }
  void entry_skipped(const EntryRecord& record) override { report(record, true); }
  void file_written(uint64_t bytes) override { bytes_written_ += bytes; }

  Result<napi_value, ArchiveFailure> result(napi_env env) override {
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

  void report(const EntryRecord& record, bool skipped) {
    if (on_entries_ == nullptr) return;
    {
      std::lock_guard lock(lock_);
      started_.push_back(StartedEntry{record.name, record.kind, record.uncompressed_size, skipped, bytes_written_});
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
    deliver(&kProgress);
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
    // (names, codes, numbers, kinds): each entry's name; its kind's index in
    // `kinds`, plus kSkippedBit; its size and bytesWritten, two doubles. A
    // batch is thousands of entries at times: one value per entry crosses
    // over, not five.
    constexpr uint8_t kSkippedBit = 0x80;
    const size_t count = batch.size();
    napi_value names = nullptr;
    napi_value codes_buffer = nullptr;
    napi_value numbers_buffer = nullptr;
    void* codes_data = nullptr;
    void* numbers_data = nullptr;
    if (napi_create_array_with_length(env, count, &names) != napi_ok ||
        napi_create_arraybuffer(env, count, &codes_data, &codes_buffer) != napi_ok ||
        napi_create_arraybuffer(env, count * 2 * sizeof(double), &numbers_data, &numbers_buffer) != napi_ok) {
      return;
    }
    auto* codes = static_cast<uint8_t*>(codes_data);
    auto* numbers = static_cast<double*>(numbers_data);
    for (size_t at = 0; at < count; ++at) {
      const StartedEntry& entry = batch[at];
      napi_value name = nullptr;
      napi_create_string_utf8(env, entry.name.data(), entry.name.size(), &name);
      napi_set_element(env, names, static_cast<uint32_t>(at), name);
      codes[at] = static_cast<uint8_t>(static_cast<uint8_t>(entry.kind) | (entry.skipped ? kSkippedBit : 0));
      numbers[2 * at] = static_cast<double>(entry.size);
      numbers[2 * at + 1] = static_cast<double>(entry.bytes_written);
    }
    constexpr EntryKind kKinds[] = {EntryKind::Symlink, EntryKind::Directory, EntryKind::File};
    napi_value kinds = nullptr;
    napi_value codes_array = nullptr;
    napi_value numbers_array = nullptr;
    if (napi_create_array_with_length(env, std::size(kKinds), &kinds) != napi_ok ||
        napi_create_typedarray(env, napi_uint8_array, count, codes_buffer, 0, &codes_array) != napi_ok ||
        napi_create_typedarray(env, napi_float64_array, count * 2, numbers_buffer, 0, &numbers_array) != napi_ok) {
      return;
    }
    for (const EntryKind kind : kKinds) {
      napi_value text = nullptr;
      napi_create_string_utf8(env, entry_kind_name(kind), NAPI_AUTO_LENGTH, &text);
      napi_set_element(env, kinds, static_cast<uint32_t>(kind), text);
    }
    napi_value array = nullptr;
    if (napi_create_array_with_length(env, 4, &array) != napi_ok) return;
    napi_set_element(env, array, 0, names);
    napi_set_element(env, array, 1, codes_array);
    napi_set_element(env, array, 2, numbers_array);
    napi_set_element(env, array, 3, kinds);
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
  Result<Unit, ArchiveFailure> open_and_extract() {
    ZV_ASSIGN_OR_RETURN(OpenedArchive archive, open_source(source_, lifetime()));
    if (filter_ == nullptr) return extract_opened(archive, destination_, this, options_);
    ExtractionOptions options = options_;
    std::optional<std::vector<bool>> selection = select_on_js_thread(archive);
    // A stop asked while the filter ran is seen before the destination is touched.
    if (!selection || stop_flag_set()) return fail(ArchiveFailure{FailureStage::kReading, ArchiveError::aborted()});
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
    deliver(&kSelect);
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

  ArchiveSource source_;
  const std::string destination_;
  napi_ref on_entries_;
  napi_ref filter_;
  napi_ref thrown_ = nullptr;  // JavaScript thread only
  DestinationTurn turn_;
  const ExtractionOptions options_;
  std::optional<ArchiveFailure> failure_;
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

// A listing or a read whose JavaScript value could not be made fails as the
// call's result, with what the host said.
Result<napi_value, ArchiveFailure> settled_value(JsResult<napi_value> made) {
  if (made.ok()) return made.value();
  return fail(ArchiveFailure{FailureStage::kResult,
                             ArchiveError::io(IoError::custom(made.error().reason(), FailureTag::OutOfMemory))});
}

class ListJob final : public PromiseJob {
 public:
  ListJob(napi_env env, std::shared_ptr<EnvLifetime> lifetime, ArchiveSource source, LinkJudgement links,
          BorrowedBuffer stop_flag)
      : PromiseJob(env, std::move(lifetime), std::move(stop_flag)), source_(std::move(source)), links_(links) {}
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
  Result<napi_value, ArchiveFailure> result(napi_env env) override {
    if (failure_) return fail(std::move(*failure_));
    if (!done_) return stopped_value(env);
    return settled_value(listing_to_js(env, listed_));
  }

 private:
  ArchiveSource source_;
  LinkJudgement links_;
  std::vector<ListedEntry> listed_;
  std::optional<ArchiveFailure> failure_;
  bool done_ = false;
};

class ReadJob final : public PromiseJob {
 public:
  ReadJob(napi_env env, std::shared_ptr<EnvLifetime> lifetime, ArchiveSource source, std::string name,
          std::optional<uint64_t> limit, BorrowedBuffer stop_flag)
      : PromiseJob(env, std::move(lifetime), std::move(stop_flag)),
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
    auto bytes = read_entry(opened.value(), name_, limit_, [this] { return stop_requested(); });
    if (!bytes.ok()) {
      if (bytes.error().kind() != ArchiveError::Kind::Aborted) {
        failure_.emplace(ArchiveFailure{FailureStage::kReading, std::move(bytes).error()});
      }
      return;
    }
    bytes_ = std::move(bytes).value();
    done_ = true;
  }
  Result<napi_value, ArchiveFailure> result(napi_env env) override {
    if (failure_) return fail(std::move(*failure_));
    if (!done_) return stopped_value(env);
    return settled_value(buffer_to_js(env, std::move(bytes_)));
  }

 private:
  ArchiveSource source_;
  std::string name_;
  std::optional<uint64_t> limit_;
  OwnedBuffer bytes_;
  std::optional<ArchiveFailure> failure_;
  bool done_ = false;
};

}  // namespace

JobExecutor& extraction_executor() {
  // Never destroyed: steps may still run while the process exits.
  static auto* executor = new BackgroundCallExecutor();
  return *executor;
}

JsResult<napi_value> start_extract_job(napi_env env, std::shared_ptr<EnvLifetime> lifetime, ArchiveSource source,
                                       std::string destination, BorrowedBuffer stop_flag, napi_ref on_entries,
                                       napi_ref filter, DestinationTurn turn, const ExtractionOptions& options,
                                       napi_value callback) {
  auto job = std::make_shared<ExtractJob>(env, std::move(lifetime), std::move(source), std::move(destination),
                                          std::move(stop_flag), on_entries, filter, std::move(turn), options);
  return PromiseJob::start(env, std::move(job), callback);
}

JsResult<napi_value> start_list_job(napi_env env, std::shared_ptr<EnvLifetime> lifetime, ArchiveSource source,
                                    LinkJudgement links, BorrowedBuffer stop_flag, napi_value callback) {
  return PromiseJob::start(
      env, std::make_shared<ListJob>(env, std::move(lifetime), std::move(source), links, std::move(stop_flag)),
      callback);
}

JsResult<napi_value> start_read_job(napi_env env, std::shared_ptr<EnvLifetime> lifetime, ArchiveSource source,
                                    std::string name, std::optional<uint64_t> limit, BorrowedBuffer stop_flag,
                                    napi_value callback) {
  return PromiseJob::start(env,
                           std::make_shared<ReadJob>(env, std::move(lifetime), std::move(source), std::move(name),
                                                     limit, std::move(stop_flag)),
                           callback);
}

}  // namespace zv::zip
