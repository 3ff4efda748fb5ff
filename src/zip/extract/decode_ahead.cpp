// Decoding small files ahead of the writer on the process's extraction
// worker threads (worker_threads.h), which run the parallel writers' jobs
// too: this file is one of their work sources, asked after the writer jobs.
//
// Workers take each archive's entries strictly in archive order, so when
// the writer asks for an entry that no worker has started, every earlier
// entry of its archive has already been taken: the writer then marks it as
// its own and decodes it itself, so it never waits for a worker to come
// free, nor for memory a worker would need.
//
// One mutex guards every archive's bookkeeping and the budget: each
// hand-over is one entry of at least 32 KiB, so it is taken a few thousand
// times a second at most. Every change that may let a worker start or free
// something tells the pool (work_appeared), as a condition variable's
// notification once did.
#include "zip/extract/decode_ahead.h"

#include <errno.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <utility>

#include "zip/extract/extraction_settings.h"
#include "zip/extract/worker_threads.h"

namespace zv::zip {

struct DecodeAhead::Shared final : WorkSource {
  std::mutex mutex;
  std::condition_variable changed;  // writers and closing archives
  // Archives with entries to decode ahead, in the order they started.
  std::vector<DecodeAhead*> archives;
  size_t cursor = 0;  // where the next look for work starts (round robin)
  uint64_t charged = 0;
  // The part of `charged` that is buffers kept for later entries: room to
  // be had by freeing them.
  uint64_t kept = 0;
  // Writers waiting for memory for a decoder state, oldest first.
  std::deque<DecodeAhead*> waiting;
  // The part of `charged` that is memory outside extractions (charge_unwaited).
  uint64_t unwaited = 0;

  uint64_t limit() const { return extraction_settings().memory_bytes; }
  void release(uint64_t bytes) {
    charged -= bytes;
    changed.notify_all();
    work_appeared();
  }
  // On an extraction worker thread: one buffer freed or one entry decoded.
  bool run_one() override { return DecodeAhead::run_one_piece(); }
};

namespace {

std::atomic<bool> g_enabled{true};
std::atomic<uint64_t> g_buffers_reused{0};
std::atomic<uint64_t> g_entries_decoded{0};

// Never destroyed: the extraction worker threads are detached and may still
// ask it for work while the process exits.
DecodeAhead::Shared& shared_state() {
  static auto* shared = [] {
    auto* made = new DecodeAhead::Shared();
    register_work_source(WorkSourceKind::kDecodeAhead, *made);
    return made;
  }();
  return *shared;
}

}  // namespace

void DecodeAhead::set_enabled(bool enabled) { g_enabled.store(enabled, std::memory_order_relaxed); }

uint64_t DecodeAhead::bytes_charged() {
  Shared& shared = shared_state();
  const std::lock_guard<std::mutex> lock(shared.mutex);
  return shared.charged;
}

void DecodeAhead::charge_unwaited(uint64_t bytes) {
  if (bytes == 0) return;
  Shared& shared = shared_state();
  std::unique_lock<std::mutex> lock(shared.mutex);
  if (shared.charged + bytes > shared.limit()) free_kept_for(lock, bytes);
  shared.charged += bytes;
  shared.unwaited += bytes;
}

void DecodeAhead::release_unwaited(uint64_t bytes) {
  if (bytes == 0) return;
  Shared& shared = shared_state();
  const std::lock_guard<std::mutex> lock(shared.mutex);
  shared.unwaited -= bytes;
  shared.charged -= bytes;
  // Given back at every chunk a stream hands over: only those who could use
  // the room are woken (parked workers would only find nothing to do).
  if (!shared.waiting.empty()) shared.changed.notify_all();
  if (!shared.archives.empty()) work_appeared();
}

uint64_t DecodeAhead::buffers_reused() { return g_buffers_reused.load(std::memory_order_relaxed); }
uint64_t DecodeAhead::entries_decoded() { return g_entries_decoded.load(std::memory_order_relaxed); }

uint32_t DecodeAhead::worker_threads() { return extraction_worker_threads(); }

DecodeAhead::DecodeAhead(OpenedArchive& archive, std::vector<size_t> eligible, bool writer_may_wait)
    : archive_(archive), writer_may_wait_(writer_may_wait) {
  if (eligible.size() < 2 || !g_enabled.load(std::memory_order_relaxed)) return;
  if (archive.bytes == nullptr && !archive.source_file) return;
  slots_.resize(eligible.size());
  for (size_t i = 0; i < eligible.size(); ++i) {
    slots_[i].index = eligible[i];
    slots_[i].declared = archive.entries[eligible[i]].uncompressed_size;
    slots_[i].buffer_bytes = slots_[i].declared + kWriterReadBytes;
  }
  const uint32_t threads = extraction_settings().threads;
  max_in_flight_ = static_cast<size_t>(threads) * kEntriesInFlightPerThread;
  Shared& shared = shared_state();
  {
    const std::lock_guard<std::mutex> lock(shared.mutex);
    shared.archives.push_back(this);
    registered_ = true;
  }
  // A thread that cannot be started is not needed: the writers decode what
  // no worker takes.
  (void)start_extraction_workers();
  work_appeared();
}

DecodeAhead::~DecodeAhead() {
  Shared& shared = shared_state();
  std::unique_lock<std::mutex> lock(shared.mutex);
  stopping_.store(true, std::memory_order_relaxed);
  if (registered_) {
    auto at = std::find(shared.archives.begin(), shared.archives.end(), this);
    if (at != shared.archives.end()) shared.archives.erase(at);
  }
  // No longer room for others to take: freed with the rest, below.
  spend_kept();
  shared.changed.wait(lock, [this] { return busy_ == 0; });
  // Writers behind this one may now go ahead.
  auto waiting = std::find(shared.waiting.begin(), shared.waiting.end(), this);
  if (waiting != shared.waiting.end()) shared.waiting.erase(waiting);
  shared.release(ahead_bytes_ + writing_bytes_ + spent_bytes_ + writer_state_bytes_);
  ahead_bytes_ = writing_bytes_ = spent_bytes_ = writer_state_bytes_ = 0;
  // The slots' and spent buffers are freed here, after the lock.
  lock.unlock();
}

bool DecodeAhead::startable(const Shared& shared) const {
  if (stopping_.load(std::memory_order_relaxed) || next_to_start_ == slots_.size()) return false;
  if (in_flight_ >= max_in_flight_) return false;
  // Writers waiting for memory come first.
  if (!shared.waiting.empty()) return false;
  const uint64_t bytes = slots_[next_to_start_].buffer_bytes;
  for (const std::unique_ptr<DecodedEntry>& kept : kept_) {
    if (kept->capacity >= bytes) return true;
  }
  // Kept buffers are freed to make room.
  const uint64_t held = shared.charged - shared.kept;
  return held == 0 || held + bytes <= shared.limit();
}

std::unique_ptr<DecodedEntry> DecodeAhead::take_kept(uint64_t bytes) {
  auto best = kept_.end();
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if ((*it)->capacity >= bytes && (best == kept_.end() || (*it)->capacity < (*best)->capacity)) best = it;
  }
  if (best == kept_.end()) return nullptr;
  std::unique_ptr<DecodedEntry> entry = std::move(*best);
  kept_.erase(best);
  kept_bytes_ -= entry->capacity;
  shared_state().kept -= entry->capacity;
  return entry;
}

void DecodeAhead::keep(std::unique_ptr<DecodedEntry> entry, uint64_t bytes) {
  Shared& shared = shared_state();
  entry->size = 0;
  // More kept than can be in flight would only hold memory; and once every
  // entry has started none would be taken again.
  if (!stopping_.load(std::memory_order_relaxed) && next_to_start_ < slots_.size() && kept_.size() < max_in_flight_ &&
      entry->capacity == bytes) {
    kept_bytes_ += bytes;
    shared.kept += bytes;
    kept_.push_back(std::move(entry));
  } else {
    spent_bytes_ += bytes;
    spent_.push_back(std::move(entry));
  }
  work_appeared();
}

void DecodeAhead::spend_kept() {
  if (kept_.empty()) return;
  Shared& shared = shared_state();
  for (std::unique_ptr<DecodedEntry>& entry : kept_) spent_.push_back(std::move(entry));
  kept_.clear();
  spent_bytes_ += kept_bytes_;
  shared.kept -= kept_bytes_;
  kept_bytes_ = 0;
  work_appeared();
}

bool DecodeAhead::free_kept_for(std::unique_lock<std::mutex>& lock, uint64_t bytes) {
  Shared& shared = shared_state();
  std::vector<std::unique_ptr<DecodedEntry>> freeing;
  uint64_t freed = 0;
  while (shared.kept != 0 && shared.charged - freed + bytes > shared.limit()) {
    DecodeAhead* owner = nullptr;
    size_t at = 0;
    for (DecodeAhead* archive : shared.archives) {
      for (size_t i = 0; i < archive->kept_.size(); ++i) {
        if (owner == nullptr || archive->kept_[i]->capacity > owner->kept_[at]->capacity) {
          owner = archive;
          at = i;
        }
      }
    }
    if (owner == nullptr) break;  // kept only by archives closing now
    std::unique_ptr<DecodedEntry> entry = std::move(owner->kept_[at]);
    owner->kept_.erase(owner->kept_.begin() + static_cast<std::ptrdiff_t>(at));
    owner->kept_bytes_ -= entry->capacity;
    shared.kept -= entry->capacity;
    freed += entry->capacity;
    freeing.push_back(std::move(entry));
  }
  if (freeing.empty()) return false;
  // Still charged while they are freed: nobody counts on them as room.
  lock.unlock();
  freeing.clear();
  lock.lock();
  shared.release(freed);
  return true;
}

bool DecodeAhead::has_work(const Shared& shared) {
  for (const DecodeAhead* archive : shared.archives) {
    if (!archive->spent_.empty() || archive->startable(shared)) return true;
  }
  return false;
}

bool DecodeAhead::run_one_piece() {
  Shared& shared = shared_state();
  std::unique_lock<std::mutex> lock(shared.mutex);
  // Freeing first: it is what gives memory back.
  DecodeAhead* found = nullptr;
  for (DecodeAhead* archive : shared.archives) {
    if (!archive->spent_.empty()) {
      found = archive;
      break;
    }
  }
  if (found != nullptr) {
    found->free_spent(lock);
    return true;
  }
  const size_t count = shared.archives.size();
  for (size_t step = 0; step < count && found == nullptr; ++step) {
    DecodeAhead* archive = shared.archives[(shared.cursor + step) % count];
    if (archive->startable(shared)) {
      found = archive;
      shared.cursor = (shared.cursor + step + 1) % count;
    }
  }
  if (found == nullptr) return false;
  found->decode_next(lock);
  return true;
}

void DecodeAhead::free_spent(std::unique_lock<std::mutex>& lock) {
  Shared& shared = shared_state();
  std::vector<std::unique_ptr<DecodedEntry>> spent;
  spent.swap(spent_);
  const uint64_t freed = spent_bytes_;
  spent_bytes_ = 0;
  ++busy_;
  lock.unlock();
  spent.clear();
  lock.lock();
  --busy_;
  shared.release(freed);
}

void DecodeAhead::decode_next(std::unique_lock<std::mutex>& lock) {
  Shared& shared = shared_state();
  Slot& slot = slots_[next_to_start_];
  std::unique_ptr<DecodedEntry> buffer = take_kept(slot.buffer_bytes);
  if (buffer) {
    // Already charged while it was kept.
    slot.buffer_bytes = buffer->capacity;
    g_buffers_reused.fetch_add(1, std::memory_order_relaxed);
  } else {
    ++busy_;
    const bool freed = free_kept_for(lock, slot.buffer_bytes);
    --busy_;
    if (freed) {
      // The lock was let go: another worker may have started this entry,
      // or the archive be closing. The worker looks for work afresh.
      shared.changed.notify_all();
      return;
    }
    shared.charged += slot.buffer_bytes;
  }
  ++next_to_start_;
  slot.started = true;
  ++in_flight_;
  ahead_bytes_ += slot.buffer_bytes;
  if (next_to_start_ == slots_.size()) spend_kept();
  // One thread was woken for this entry; another takes the next, if any.
  if (has_work(shared)) work_appeared();
  ++busy_;
  std::shared_ptr<ArchiveFile> file;
  if (archive_.bytes == nullptr && !spare_readers_.empty()) {
    file = std::move(spare_readers_.back());
    spare_readers_.pop_back();
  }
  lock.unlock();

  // The archive file's own reader belongs to the writer.
  if (archive_.bytes == nullptr && !file) file = ArchiveFile::another_reader(archive_.source_file);
  bool left_to_writer = false;
  uint64_t state_bytes = 0;
  std::unique_ptr<DecodedEntry> result;
  auto opened = file ? openEntry(archive_, slot.index, file) : openEntry(archive_, slot.index);
  if (opened.ok()) {
    EntryReader reader = std::move(opened).value();
    state_bytes = reader.decoder_state_bytes();
    lock.lock();
    // Kept buffers give way to a state that fits once they are gone.
    if (shared.waiting.empty() && shared.charged - shared.kept + state_bytes <= shared.limit()) {
      free_kept_for(lock, state_bytes);
    }
    // A worker never waits for memory: the writer decodes what does not fit.
    const bool fits = shared.waiting.empty() && shared.charged + state_bytes <= shared.limit();
    if (fits) {
      shared.charged += state_bytes;
      ahead_bytes_ += state_bytes;
    }
    lock.unlock();
    if (fits) {
      result = decode(reader, slot.declared, std::move(buffer), left_to_writer);
    } else {
      state_bytes = 0;
      left_to_writer = true;
    }
  } else {
    left_to_writer = true;
  }
  // The decoder's state goes with the reader, before the state is given back.
  lock.lock();
  if (file) spare_readers_.push_back(std::move(file));
  uint64_t released = state_bytes;
  if (left_to_writer) {
    // The writer decodes this entry itself; the buffer waits for another.
    std::unique_ptr<DecodedEntry> unused = result ? std::move(result) : std::move(buffer);
    if (unused) {
      ahead_bytes_ -= slot.buffer_bytes;
      keep(std::move(unused), slot.buffer_bytes);
    } else {
      released += slot.buffer_bytes;
    }
  } else {
    slot.result = std::move(result);
  }
  ahead_bytes_ -= released;
  slot.left_to_writer = left_to_writer;
  slot.finished = true;
  --busy_;
  shared.release(released);
}

std::unique_ptr<DecodedEntry> DecodeAhead::decode(EntryReader& reader, uint64_t declared,
                                                  std::unique_ptr<DecodedEntry> entry, bool& left_to_writer) {
  // Reading past the declared size means the entry holds more than it
  // declared; the writer then streams it.
  const size_t limit = static_cast<size_t>(declared);
  if (!entry) {
    entry = std::make_unique<DecodedEntry>();
    entry->capacity = limit + kWriterReadBytes;
    entry->bytes.reset(new uint8_t[entry->capacity]);
  }
  entry->size = 0;
  for (;;) {
    if (stopping_.load(std::memory_order_relaxed)) return entry;
    // A kept buffer may be larger than this entry needs: the limit is the
    // declared size, not the capacity.
    if (entry->size > limit) {
      left_to_writer = true;
      return entry;
    }
    auto n = reader.read(entry->bytes.get() + entry->size, kWriterReadBytes);
    if (!n.ok()) {
      if (n.error().os_error == EINTR) continue;
      left_to_writer = true;
      return entry;
    }
    if (n.value() == 0) return entry;
    entry->size += n.value();
  }
}

std::unique_ptr<DecodedEntry> DecodeAhead::take_entry(size_t index, const std::function<bool()>& stop_requested,
                                                      bool& stopped) {
  Shared& shared = shared_state();
  std::unique_lock<std::mutex> lock(shared.mutex);
  if (next_to_take_ == slots_.size() || slots_[next_to_take_].index != index) return nullptr;
  Slot& slot = slots_[next_to_take_++];
  if (!slot.started) {
    // Everything before it has been taken, so it is the next to start: the
    // writer claims it rather than wait for a worker to come free.
    slot.started = slot.finished = slot.left_to_writer = true;
    ++next_to_start_;
    if (next_to_start_ == slots_.size()) spend_kept();
    return nullptr;
  }
  auto next_poll = std::chrono::steady_clock::now() + kStopPollInterval;
  while (!slot.finished) {
    // Other entries finishing wake this too; the poll keeps its own pace.
    if (shared.changed.wait_until(lock, next_poll) == std::cv_status::no_timeout) continue;
    if (slot.finished) break;
    // Asked without the lock: the observer may hand progress to JavaScript.
    lock.unlock();
    const bool stop = stop_requested();
    lock.lock();
    if (stop) {
      // The slot stays counted in flight: nothing is taken after a stop.
      stopped = true;
      return nullptr;
    }
    next_poll = std::chrono::steady_clock::now() + kStopPollInterval;
  }
  --in_flight_;
  work_appeared();
  if (slot.left_to_writer) return nullptr;
  g_entries_decoded.fetch_add(1, std::memory_order_relaxed);
  ahead_bytes_ -= slot.buffer_bytes;
  writing_bytes_ += slot.buffer_bytes;
  return std::move(slot.result);
}

void DecodeAhead::give_back(std::unique_ptr<DecodedEntry> entry) {
  if (!entry) return;
  Shared& shared = shared_state();
  std::unique_lock<std::mutex> lock(shared.mutex);
  // What taking it charged: its capacity. Writer threads may hold several
  // taken entries at once, given back in any order.
  const uint64_t bytes = std::min(writing_bytes_, entry->capacity);
  writing_bytes_ -= bytes;
  if (extraction_worker_threads() == 0) {
    lock.unlock();
    entry.reset();
    lock.lock();
    shared.release(bytes);
    return;
  }
  keep(std::move(entry), bytes);
}

uint64_t DecodeAhead::stuck_bytes() const {
  const Shared& shared = shared_state();
  uint64_t stuck = 0;
  for (const DecodeAhead* waiter : shared.waiting) {
    stuck += waiter->ahead_bytes_ + waiter->writing_bytes_ + waiter->writer_state_bytes_;
  }
  // Kept buffers are not stuck: they are freed for whoever needs the room.
  // Memory outside extractions is given back when a stream's consumer reads
  // or closes it, which no writer can wait for.
  return stuck + shared.unwaited;
}

bool DecodeAhead::charge_writer_state(uint64_t bytes, const std::function<bool()>& stop_requested) {
  Shared& shared = shared_state();
  std::unique_lock<std::mutex> lock(shared.mutex);
  if (!writer_may_wait_ || bytes < kSmallStateBytes) {
    if (bytes >= kSmallStateBytes) free_kept_for(lock, bytes);
    shared.charged += bytes;
    writer_state_bytes_ += bytes;
    return true;
  }
  shared.waiting.push_back(this);
  auto next_poll = std::chrono::steady_clock::now() + kStopPollInterval;
  for (;;) {
    // Everything charged belongs to writers that are waiting: nothing will
    // be given back until one goes, so the oldest goes, over the budget if
    // it must (an entry larger than the whole budget proceeds, alone).
    // Kept buffers count as room: they are freed first.
    const uint64_t held = shared.charged - shared.kept;
    if (shared.waiting.front() == this && (held + bytes <= shared.limit() || held == stuck_bytes())) {
      // Still first in line while they are freed: nobody overtakes.
      if (shared.charged + bytes > shared.limit() && free_kept_for(lock, bytes)) continue;
      shared.waiting.pop_front();
      shared.charged += bytes;
      writer_state_bytes_ += bytes;
      shared.changed.notify_all();
      work_appeared();
      return true;
    }
    if (shared.changed.wait_until(lock, next_poll) == std::cv_status::no_timeout) continue;
    lock.unlock();
    const bool stop = stop_requested();
    lock.lock();
    if (stop) {
      shared.waiting.erase(std::find(shared.waiting.begin(), shared.waiting.end(), this));
      shared.changed.notify_all();
      work_appeared();
      return false;
    }
    next_poll = std::chrono::steady_clock::now() + kStopPollInterval;
  }
}

void DecodeAhead::release_writer_state() {
  Shared& shared = shared_state();
  const std::lock_guard<std::mutex> lock(shared.mutex);
  if (writer_state_bytes_ == 0) return;
  const uint64_t bytes = writer_state_bytes_;
  writer_state_bytes_ = 0;
  shared.release(bytes);
}

}  // namespace zv::zip
