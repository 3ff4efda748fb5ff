// Files created on writer threads, committed in table order, taken back by
// handle and identity (parallel_writers.h).
//
// The threads are the process's extraction worker threads
// (worker_threads.h), shared by every extraction and with decoding ahead:
// at most `threads` of them (extraction_settings.h), started on first use
// and kept. Writer jobs are the first source they ask, so that the
// extracting thread, which commits in table order and waits for them, is
// served before more is decoded ahead; batches are taken in the order they
// were queued. A job holds everything it needs (the directory's handle,
// the name, the decoded bytes or the entry to decode), so a thread never
// touches the extraction's bookkeeping; the extraction waits for every job
// it queued before it goes.
#include "zip/extract/parallel_writers.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/platform.h"
#include "unique_fd.h"
#include "zip/extract/extract.h"
#include "zip/extract/extraction_settings.h"
#include "zip/extract/worker_threads.h"
#include "zip/open/open.h"

namespace zv::zip {
namespace {

// Entries an extraction keeps in flight (handed over, not yet committed)
// per thread it may use, and the threads one extraction may keep busy. The
// window is wide so that one slow entry at its front (a large file, a
// folder many threads create in) does not stop the extracting thread
// handing out the others: 8,600 small files on 15 threads took 48 ms in
// process with 4 per thread, 33 ms with 16 and 30 ms with 32 (measured
// when this was written). Decoded buffers stay within the memory budget
// whatever the window.
constexpr size_t kJobsPerThread = 32;
// Jobs handed to the threads at once, as one batch that one thread writes
// in order: waking a thread, and taking the queue's lock, per small file
// would cost more than the file (a futex call and a switch each; the pool
// spares most wakes, not the lock). A batch closes early once its files
// declare this much, so that large files still spread over the threads;
// and where the folder changes, once it holds two, so that threads seldom
// create in one folder at once (every create takes the folder's lock).
constexpr size_t kJobsPerHandOver = 16;
constexpr size_t kMinJobsPerHandOver = 2;
// Times one extraction goes back to the writer threads after taking back
// what they did (parallel_writers.h).
constexpr size_t kMaxTakeBacks = 8;
constexpr uint64_t kBytesPerHandOver = 1u << 20;
// The extracting thread waits for no job in particular, but for all.
constexpr size_t kWaitingForAll = static_cast<size_t>(-1) - 1;
constexpr size_t kWaitingForNone = static_cast<size_t>(-1);
constexpr uint32_t kMaxThreadsPerExtraction = 16;
// The sizes the one writer reads and writes in (extract.cpp): a decoder
// read, the buffer gathering them, a piece of an entry decoded ahead.
constexpr size_t kReadBytes = 8192;
constexpr size_t kWriteBufferBytes = 256 * 1024;
constexpr size_t kDecodedWriteBytes = 4u << 20;
// A writer thread's window on an archive file: a batch of small entries
// fits in it, and a large entry streams through it. The one writer's
// 256 KiB window, read whole at each miss, cost more than a small file.
constexpr size_t kReaderWindowBytes = 64 * 1024;
// As the walk creates files and directories (path_walk.cpp).
constexpr int kCreateFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kFileCreationMode = 0666;
constexpr mode_t kDirectoryCreationMode = 0777;
constexpr mode_t kOwnerAll = 0700;
constexpr std::chrono::milliseconds kStopPollInterval{5};

using SharedFd = std::shared_ptr<const UniqueFd>;

std::atomic<uint64_t> g_files_committed{0};
std::atomic<uint64_t> g_entries_taken_back{0};

FileIdentity identity_of(const struct stat& st) { return FileIdentity{st.st_dev, st.st_ino}; }

// Removes `name` in `dir_fd` only while it still names `identity`: another
// object put there meanwhile is left alone, as is anything that fails.
void remove_if_same(int dir_fd, const std::string& name, FileIdentity identity, int flags) {
  struct stat st;
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!(identity_of(st) == identity)) return;
  (void)::unlinkat(dir_fd, name.c_str(), flags);
}

bool write_all(int fd, const uint8_t* data, size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// As the walk gives a directory it made owner read, write and search; `st`
// is what fstat said of `dir` a moment ago.
bool give_owner_access(int dir, const struct stat& st) {
  if ((st.st_mode & kOwnerAll) == kOwnerAll) return true;
  return platform::chmod_handle(dir, (st.st_mode & 07777) | kOwnerAll) == 0;
}

}  // namespace

// A directory this extraction makes, in the turn of the first entry on its
// way, by whichever thread needs it first: the writer thread of a file
// under it, or the extracting thread committing a directory entry. Making
// it takes its parent's handle, so a parent is always made before its
// children, and whoever needs one of them waits only for directories above
// it, never while holding one: nobody waits in a circle.
struct ParallelWriters::DirectoryJob {
  size_t index = 0;                      // the first entry on its way, in table order
  std::shared_ptr<DirectoryJob> parent;  // none: directly in `base`
  SharedFd base;
  std::string name;
  std::string key;  // its path below the destination

  enum Stage : int { kUnstarted, kMaking, kDone };
  std::atomic<int> stage{kUnstarted};
  // Set by the thread that made it; read by others once `stage` is kDone
  // (stored last, with release).
  bool made = false;      // it was made here: taken back by `identity`
  bool ok = false;        // made, held and searchable: files may go in it
  bool standing = false;  // something stood at its name: the one writer's
  FileIdentity identity;
  SharedFd handle;

  int parent_fd() const { return parent ? parent->handle->get() : base->get(); }
};

namespace {

using DirectoryJob = ParallelWriters::DirectoryJob;

// Made where nothing stands, as the walk makes directories; nothing at all
// once the extraction's work was cancelled.
void make_directory(DirectoryJob& directory, const std::atomic<bool>& cancelled) {
  if (cancelled.load(std::memory_order_relaxed)) return;
  const int parent = directory.parent_fd();
  const char* name = directory.name.c_str();
  if (::mkdirat(parent, name, kDirectoryCreationMode) != 0) {
    directory.standing = errno == EEXIST;
    return;
  }
  UniqueFd dir(platform::open_directory_handle(parent, name));
  struct stat st;
  if (!dir.valid() || ::fstat(dir.get(), &st) != 0) {
    // Made here all the same: taken back with the rest, if it is still
    // what was made.
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      directory.made = true;
      directory.identity = identity_of(st);
    }
    return;
  }
  directory.made = true;
  directory.identity = identity_of(st);
  if (!give_owner_access(dir.get(), st)) return;
  directory.handle = std::make_shared<const UniqueFd>(std::move(dir));
  directory.ok = true;
}

// True once `directory` and every directory above it stand made by this
// extraction; made here when nobody started it, waited for when another
// thread is making it.
bool ensure_directory(DirectoryJob& directory, const std::atomic<bool>& cancelled) {
  int stage = directory.stage.load(std::memory_order_acquire);
  if (stage == DirectoryJob::kDone) return directory.ok;
  if (directory.parent && !ensure_directory(*directory.parent, cancelled)) {
    stage = DirectoryJob::kUnstarted;
    if (directory.stage.compare_exchange_strong(stage, DirectoryJob::kDone, std::memory_order_acq_rel)) {
      directory.stage.notify_all();
      return false;
    }
  } else {
    stage = DirectoryJob::kUnstarted;
    if (directory.stage.compare_exchange_strong(stage, DirectoryJob::kMaking, std::memory_order_acq_rel)) {
      make_directory(directory, cancelled);
      directory.stage.store(DirectoryJob::kDone, std::memory_order_release);
      directory.stage.notify_all();
      return directory.ok;
    }
  }
  // Another thread makes it now: a few system calls.
  while ((stage = directory.stage.load(std::memory_order_acquire)) != DirectoryJob::kDone) {
    directory.stage.wait(stage, std::memory_order_acquire);
  }
  return directory.ok;
}

}  // namespace

// One entry of one extraction: a file for a thread, or a directory.
struct ParallelWriters::Job {
  size_t index = 0;
  WriteRole role = WriteRole::File;
  State* owner = nullptr;
  // The directory it goes in (a directory entry: the directory itself);
  // none for a file directly in the destination, which goes in `dir`. Once
  // the job is finished, `dir` holds the directory's handle.
  std::shared_ptr<DirectoryJob> directory;
  SharedFd dir;
  std::string leaf;
  std::string path;  // the output path, as the walk spells it
  uint64_t declared = 0;
  std::unique_ptr<DecodedEntry> decoded;
  // Set by the thread; read by the extracting thread once `finished`
  // (stored last, with release: a finished job is read without the lock).
  std::atomic<bool> finished{false};
  bool ok = false;
  bool created = false;
  FileIdentity identity;
  uint32_t mode_now = 0;
  uint64_t bytes = 0;
};

struct ParallelWriters::Shared final : WorkSource {
  std::mutex mutex;
  // Batches of jobs, each taken whole by one thread.
  std::deque<std::vector<std::shared_ptr<Job>>> queue;

  // On an extraction worker thread: the oldest batch, written in order.
  bool run_one() override;
};

struct ParallelWriters::State {
  State(WritePlan plan_in, WriterContext context_in) : plan(std::move(plan_in)), context(std::move(context_in)) {}

  WritePlan plan;
  WriterContext context;
  bool active = false;
  size_t window = 0;
  SharedFd base;
  bool base_made = false;

  // The threads' side, under `mutex`.
  std::mutex mutex;
  std::condition_variable done;
  size_t unfinished = 0;
  // The job the extracting thread waits for (kWaitingForAll, or none).
  size_t waiting_for = kWaitingForNone;
  std::atomic<bool> cancelled{false};
  std::vector<std::shared_ptr<ArchiveFile>> spare_readers;

  // Entries taken and not yet committed, in table order; those of them not
  // yet handed to the threads.
  std::deque<std::shared_ptr<Job>> pending;
  std::vector<std::shared_ptr<Job>> unqueued;
  uint64_t unqueued_bytes = 0;
  // Directories for entries not yet committed, in the order their jobs
  // were made (a parent before its children).
  std::vector<std::shared_ptr<DirectoryJob>> journal;
  // The same, by path below the destination: the window holds hundreds of
  // entries, and each new directory is looked up among them.
  std::unordered_map<std::string_view, std::shared_ptr<DirectoryJob>> journal_by_key;
  // Directories this extraction made for committed entries, by path below
  // the destination, and paths found standing (never this extraction's to
  // write into).
  std::unordered_map<std::string, FileIdentity> made;
  std::unordered_set<std::string> standing;
  size_t take_backs = 0;
  // The directories reached for the previous planned entry.
  struct Level {
    std::string_view part;
    std::shared_ptr<DirectoryJob> directory;
  };
  std::vector<Level> levels;

  bool stop_requested() const { return context.observer != nullptr && context.observer->stop_requested(); }

  // The directory of `parts[0, count)` (none: the destination itself), its
  // directories to be made in their turn by whoever needs them first; false
  // when one of them, made before, is no longer what was made.
  bool reach_directories(size_t index, std::span<const std::string_view> parts, size_t count,
                         std::shared_ptr<DirectoryJob>& reached) {
    size_t reused = 0;
    while (reused < count && reused < levels.size() && levels[reused].part == parts[reused]) ++reused;
    levels.resize(reused);
    for (size_t i = reused; i < count; ++i) {
      const std::shared_ptr<DirectoryJob>& parent = i == 0 ? nullptr : levels[i - 1].directory;
      std::string key = i == 0 ? std::string(parts[i]) : parent->key + "/" + std::string(parts[i]);
      if (standing.count(key) != 0) return false;
      std::shared_ptr<DirectoryJob> directory;
      if (const auto pending = journal_by_key.find(key); pending != journal_by_key.end()) directory = pending->second;
      if (!directory) {
        directory = std::make_shared<DirectoryJob>();
        directory->parent = parent;
        directory->base = base;
        directory->name = parts[i];
        directory->key = std::move(key);
        const auto known = made.find(directory->key);
        if (known != made.end()) {
          // Made for an earlier entry and let go since: held again, if it
          // still is what was made.
          if (parent && !ensure_directory(*parent, cancelled)) return false;
          UniqueFd dir(platform::open_directory_handle(directory->parent_fd(), directory->name.c_str()));
          struct stat st;
          if (!dir.valid() || ::fstat(dir.get(), &st) != 0 || !(identity_of(st) == known->second)) return false;
          directory->identity = known->second;
          directory->handle = std::make_shared<const UniqueFd>(std::move(dir));
          directory->ok = true;
          directory->stage.store(DirectoryJob::kDone, std::memory_order_release);
        } else {
          directory->index = index;
          journal.push_back(directory);
          journal_by_key.emplace(directory->key, directory);
        }
      }
      levels.push_back(Level{parts[i], std::move(directory)});
    }
    reached = count == 0 ? nullptr : levels[count - 1].directory;
    return true;
  }

  // Waits for the oldest pending job; false when a stop was asked first.
  bool wait_for_front() {
    Job& job = *pending.front();
    if (job.finished.load(std::memory_order_acquire)) return true;
    hand_over();
    std::unique_lock<std::mutex> lock(mutex);
    while (!job.finished.load(std::memory_order_acquire)) {
      waiting_for = job.index;
      const bool woken = done.wait_for(lock, kStopPollInterval) == std::cv_status::no_timeout;
      waiting_for = kWaitingForNone;
      if (woken || job.finished.load(std::memory_order_acquire)) continue;
      lock.unlock();
      const bool stop = stop_requested();
      lock.lock();
      if (stop) return false;
    }
    return true;
  }

  // The oldest pending job, as the one writer would have finished it: its
  // progress, its bytes against the limits, its mode. False when it did not
  // come out as the one writer's would.
  bool commit_front() {
    Job& job = *pending.front();
    const EntryRecord& record = context.archive.entries[job.index];
    if (job.role == WriteRole::Directory) {
      if (!ensure_directory(*job.directory, cancelled)) return false;
      if (context.observer != nullptr) context.observer->entry_started(record);
    } else {
      if (!job.ok) return false;
      context.budget.start_entry(record.uncompressed_size);
      if (!context.budget.accepts_whole(job.bytes)) return false;
      (void)context.budget.add(job.bytes);
      if (context.observer != nullptr) context.observer->entry_started(record);
      if (const std::optional<uint16_t> applied =
              mode_to_apply(unixMode(record.external_attributes, record.creator_system))) {
        context.permissions.record(job.path, *applied, job.identity, job.mode_now);
      }
      if (context.observer != nullptr) context.observer->file_written(job.bytes);
      g_files_committed.fetch_add(1, std::memory_order_relaxed);
    }
    const size_t committed = job.index;
    pending.pop_front();
    // Directories made on the way of a committed entry stay (the entry's
    // job made sure of them all).
    size_t kept = 0;
    for (std::shared_ptr<DirectoryJob>& directory : journal) {
      if (directory->index <= committed) {
        journal_by_key.erase(directory->key);
        made.emplace(directory->key, directory->identity);
      } else {
        journal[kept++] = std::move(directory);
      }
    }
    journal.resize(kept);
    return true;
  }

  // Stops the threads' work, waits for it, and removes every object made
  // for an entry not committed: the files first, then the directories, the
  // last made first.
  void take_back() {
    cancelled.store(true, std::memory_order_relaxed);
    hand_over();
    {
      std::unique_lock<std::mutex> lock(mutex);
      waiting_for = kWaitingForAll;
      done.wait(lock, [this] { return unfinished == 0; });
      waiting_for = kWaitingForNone;
    }
    for (auto job = pending.rbegin(); job != pending.rend(); ++job) {
      if ((*job)->created) remove_if_same((*job)->dir->get(), (*job)->leaf, (*job)->identity, 0);
      if ((*job)->decoded) context.ahead.give_back(std::move((*job)->decoded));
    }
    // Nobody makes a directory any more: those made were all finished.
    for (auto dir = journal.rbegin(); dir != journal.rend(); ++dir) {
      if ((*dir)->made) remove_if_same((*dir)->parent_fd(), (*dir)->name, (*dir)->identity, AT_REMOVEDIR);
      if ((*dir)->standing) standing.insert((*dir)->key);
    }
    pending.clear();
    journal_by_key.clear();
    journal.clear();
    levels.clear();
    active = false;
  }

  // Commits pending jobs, oldest first, while more than `keep` are pending.
  // On the first that does not come out as the one writer's would, takes
  // back everything not committed, has the one writer write that entry,
  // and offers again every chosen entry after it up to `next` (the entry
  // being offered).
  // With `finished_only`, commits only the jobs already finished, waiting
  // for none.
  ArchiveResult<Unit> commit_until(size_t keep, size_t next, bool finished_only = false) {
    while (pending.size() > keep) {
      if (finished_only && !pending.front()->finished.load(std::memory_order_acquire)) break;
      // Asked before each entry is committed, as the one writer asks before
      // each entry it writes.
      if (stop_requested() || !wait_for_front()) return fail(ArchiveError::aborted());
      if (commit_front()) continue;
      const size_t from = pending.front()->index;
      g_entries_taken_back.fetch_add(1, std::memory_order_relaxed);
      take_back();
      if (stop_requested()) return fail(ArchiveError::aborted());
      ZV_TRY(context.write_sequentially(from));
      // The entries after it are offered again: what stood in the way is
      // known now (standing). A bounded number of times, since each time
      // costs the work that was in flight; then the one writer writes them.
      if (++take_backs < kMaxTakeBacks) {
        cancelled.store(false, std::memory_order_relaxed);
        active = true;
      }
      for (size_t index = from + 1; index < next; ++index) {
        if (stop_requested()) return fail(ArchiveError::aborted());
        if (!context.chosen[index]) continue;
        ZV_ASSIGN_OR_RETURN(const bool taken, offer(index));
        if (!taken) ZV_TRY(context.write_sequentially(index));
      }
    }
    return Unit{};
  }

  // Everything before `index` committed, for the one writer to write it.
  ArchiveResult<Unit> hand_to_one_writer(size_t index) { return commit_until(0, index); }

  // ParallelWriters::offer.
  ArchiveResult<bool> offer(size_t index);
  void queue(std::shared_ptr<Job> job);
  // The jobs queued since the last hand-over, to the threads.
  void hand_over();
};

namespace {

// Never destroyed: threads are detached and may still wait in it while the
// process exits.
ParallelWriters::Shared& shared_writers() {
  static auto* shared = [] {
    auto* made = new ParallelWriters::Shared();
    register_work_source(WorkSourceKind::kWriterJobs, *made);
    return made;
  }();
  return *shared;
}

}  // namespace

namespace {

// A file entry's bytes as the one writer would write them, into `fd`:
// false on any failure (a read, a checksum, more bytes than declared, a
// write, a stop).
bool write_entry_data(ParallelWriters::Job& job, int fd, OpenedArchive& archive,
                      const std::shared_ptr<ArchiveFile>& reader_file, const std::atomic<bool>& cancelled) {
  if (job.decoded) {
    const DecodedEntry& entry = *job.decoded;
    for (size_t written = 0; written < entry.size;) {
      if (cancelled.load(std::memory_order_relaxed)) return false;
      const size_t n = std::min(kDecodedWriteBytes, entry.size - written);
      if (!write_all(fd, entry.bytes.get() + written, n)) return false;
      written += n;
    }
    job.bytes = entry.size;
    return true;
  }
  auto opened = reader_file ? openEntry(archive, job.index, reader_file) : openEntry(archive, job.index);
  if (!opened.ok()) return false;
  EntryReader reader = std::move(opened).value();
  thread_local std::unique_ptr<uint8_t[]> buffer(new uint8_t[kWriteBufferBytes]);
  size_t filled = 0;
  uint64_t total = 0;
  for (;;) {
    if (cancelled.load(std::memory_order_relaxed)) return false;
    if (kWriteBufferBytes - filled < kReadBytes) {
      if (!write_all(fd, buffer.get(), filled)) return false;
      filled = 0;
    }
    // One byte past the declared size shows an entry that holds more: the
    // one writer judges it.
    const uint64_t left = job.declared - std::min(job.declared, total);
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(kReadBytes, left + 1));
    auto n = reader.read(buffer.get() + filled, wanted);
    if (!n.ok()) {
      if (n.error().os_error == EINTR) continue;
      return false;
    }
    if (n.value() == 0) break;
    filled += n.value();
    total += n.value();
    if (total > job.declared) return false;
  }
  job.bytes = total;
  return write_all(fd, buffer.get(), filled);
}

}  // namespace

namespace {

// `reader_file`: the archive file's reader this batch uses, taken from the
// extraction's spare ones when first needed and given back with the batch's
// `last` job: once that is marked finished, the extraction may be gone.
void run_job(ParallelWriters::Job& job, ParallelWriters::State& state, std::shared_ptr<ArchiveFile>& reader_file,
             bool last) {
  if (job.directory && ensure_directory(*job.directory, state.cancelled)) job.dir = job.directory->handle;
  if (job.dir && !state.cancelled.load(std::memory_order_relaxed)) {
    UniqueFd file(::openat(job.dir->get(), job.leaf.c_str(), kCreateFileFlags, kFileCreationMode));
    struct stat st;
    if (file.valid() && ::fstat(file.get(), &st) == 0) {
      job.created = true;
      job.identity = identity_of(st);
      job.mode_now = static_cast<uint32_t>(st.st_mode);
      OpenedArchive& archive = state.context.archive;
      if (!job.decoded && archive.bytes == nullptr && !reader_file) {
        {
          const std::lock_guard<std::mutex> lock(state.mutex);
          if (!state.spare_readers.empty()) {
            reader_file = std::move(state.spare_readers.back());
            state.spare_readers.pop_back();
          }
        }
        // The archive file's own reader belongs to the one writer.
        if (!reader_file) reader_file = ArchiveFile::another_reader(archive.source_file, kReaderWindowBytes);
      }
      const bool written = write_entry_data(job, file.get(), archive, reader_file, state.cancelled);
      // Linux closes the descriptor even when close reports a failure.
      job.ok = written && ::close(file.release()) == 0;
    }
  }
  if (job.decoded) state.context.ahead.give_back(std::move(job.decoded));
  const std::lock_guard<std::mutex> lock(state.mutex);
  if (last && reader_file) state.spare_readers.push_back(std::move(reader_file));
  job.finished.store(true, std::memory_order_release);
  --state.unfinished;
  if (state.waiting_for == job.index || state.waiting_for == kWaitingForAll) state.done.notify_all();
}

// A batch's entries follow one another in the archive: one reader serves
// them all, so that its window, read once, holds most of them.
void run_batch(std::vector<std::shared_ptr<ParallelWriters::Job>>& batch) {
  if (batch.empty()) return;
  ParallelWriters::State& state = *batch.front()->owner;
  std::shared_ptr<ArchiveFile> reader_file;
  for (size_t at = 0; at < batch.size(); ++at) {
    run_job(*batch[at], state, reader_file, at + 1 == batch.size());
    batch[at].reset();
  }
}

}  // namespace

bool ParallelWriters::Shared::run_one() {
  std::vector<std::shared_ptr<Job>> batch;
  bool more = false;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (queue.empty()) return false;
    batch = std::move(queue.front());
    queue.pop_front();
    more = !queue.empty();
  }
  // More batches wait: another thread takes the next.
  if (more) work_appeared();
  run_batch(batch);
  return true;
}

void ParallelWriters::State::queue(std::shared_ptr<Job> job) {
  if (unqueued.size() >= kMinJobsPerHandOver && job->directory != unqueued.back()->directory) hand_over();
  pending.push_back(job);
  unqueued_bytes += job->declared;
  unqueued.push_back(std::move(job));
  if (unqueued.size() >= kJobsPerHandOver || unqueued_bytes >= kBytesPerHandOver) hand_over();
}

void ParallelWriters::State::hand_over() {
  if (unqueued.empty()) return;
  {
    // Counted once per hand-over: the threads take this lock for every job.
    const std::lock_guard<std::mutex> lock(mutex);
    unfinished += unqueued.size();
  }
  // A thread more when none is idle, up to the process's count; when not
  // one runs (none could be started), the extracting thread runs them.
  if (!start_extraction_worker_if_none_idle()) {
    run_batch(unqueued);
  } else {
    Shared& shared = shared_writers();
    {
      const std::lock_guard<std::mutex> lock(shared.mutex);
      shared.queue.push_back(std::move(unqueued));
    }
    work_appeared();
  }
  unqueued.clear();
  unqueued_bytes = 0;
}

ArchiveResult<bool> ParallelWriters::State::offer(size_t index) {
  State& s = *this;
  if (!s.active) return false;
  const PlannedEntry& planned = s.plan.entries[index];
  if (planned.role == WriteRole::Sequential) {
    ZV_TRY(s.hand_to_one_writer(index));
    return false;
  }
  const bool directory = planned.role == WriteRole::Directory;
  // The one writer opens an entry's data before anything else, a
  // directory's too: a refusal there (a method, encryption) comes before
  // any directory is made. A file's is opened on its thread, and any
  // refusal is met again by the one writer after its directories are taken
  // back.
  if (directory && !openEntry(s.context.archive, index).ok()) {
    ZV_TRY(s.hand_to_one_writer(index));
    return false;
  }
  // What is done is committed as soon as it can be, so that progress is
  // reported (and a stop noticed) while the threads write; a full window
  // is emptied by half, so that the wait is paid once per many entries.
  ZV_TRY(s.commit_until(0, index, true));
  if (s.pending.size() >= s.window) ZV_TRY(s.commit_until(s.window / 2, index));
  // Failures there made the one writer write every entry from then on.
  if (!s.active) return false;
  std::shared_ptr<DirectoryJob> reached;
  const std::span<const std::string_view> parts = s.plan.parts_of(planned);
  const size_t count = directory ? parts.size() : parts.size() - 1;
  // A file goes to a thread only inside a directory this extraction made.
  if (!s.reach_directories(index, parts, count, reached) || (!reached && !s.base_made)) {
    ZV_TRY(s.hand_to_one_writer(index));
    return false;
  }
  auto job = std::make_shared<Job>();
  job->index = index;
  job->role = planned.role;
  job->owner = &s;
  job->directory = std::move(reached);
  if (directory) {
    job->finished.store(true, std::memory_order_release);
    s.pending.push_back(std::move(job));
    return true;
  }
  if (!job->directory) job->dir = s.base;
  job->leaf = parts.back();
  // As the walk joins them (a base of "/" takes no second separator).
  job->path = s.context.base_path;
  for (const std::string_view part : parts) {
    if (job->path.empty() || job->path.back() != '/') job->path += '/';
    job->path += part;
  }
  job->declared = s.context.archive.entries[index].uncompressed_size;
  bool stopped = false;
  job->decoded = s.context.ahead.take(
      index, [&s] { return s.stop_requested(); }, stopped);
  if (stopped) return fail(ArchiveError::aborted());
  s.queue(std::move(job));
  return true;
}

std::optional<FileIdentity> make_destination(const std::string& path) {
  if (path.empty() || ::mkdir(path.c_str(), kDirectoryCreationMode) != 0) return std::nullopt;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return identity_of(st);
}

ParallelWriters::ParallelWriters(WritePlan plan, WriterContext context)
    : state_(std::make_unique<State>(std::move(plan), std::move(context))) {
  State& s = *state_;
  if (!s.plan.parallel()) return;
  UniqueFd base(::fcntl(s.context.base_fd, F_DUPFD_CLOEXEC, 0));
  if (!base.valid()) return;
  struct stat st;
  if (s.context.made_destination && ::fstat(base.get(), &st) == 0) {
    s.base_made = identity_of(st) == *s.context.made_destination;
  }
  s.base = std::make_shared<const UniqueFd>(std::move(base));
  const uint32_t threads = std::max<uint32_t>(1, std::min(extraction_settings().threads, kMaxThreadsPerExtraction));
  s.window = static_cast<size_t>(threads) * kJobsPerThread;
  s.active = true;
}

ParallelWriters::~ParallelWriters() {
  State& s = *state_;
  if (s.base) s.take_back();
}

ArchiveResult<bool> ParallelWriters::offer(size_t index) { return state_->offer(index); }

ArchiveResult<Unit> ParallelWriters::finish() {
  State& s = *state_;
  if (!s.active) return Unit{};
  return s.commit_until(0, s.context.archive.entries.size());
}

uint32_t ParallelWriters::writer_threads() { return extraction_worker_threads(); }

uint64_t ParallelWriters::files_committed() { return g_files_committed.load(std::memory_order_relaxed); }
uint64_t files_written_by_threads() { return ParallelWriters::files_committed(); }
uint64_t ParallelWriters::entries_taken_back() { return g_entries_taken_back.load(std::memory_order_relaxed); }

}  // namespace zv::zip
