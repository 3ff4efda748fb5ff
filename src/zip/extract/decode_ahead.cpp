// Decoding small files ahead of the writer on worker threads.
//
// Workers take entries strictly in archive order, so when the writer asks
// for an entry that no worker has started, every earlier entry has already
// been taken and nothing is in flight: the entry is then admitted whatever
// its size, and the writer never waits on a budget that only it can free.
#include "zip/extract/decode_ahead.h"

#include <errno.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

namespace zv::zip {
namespace {

std::atomic<bool> g_enabled{true};

size_t worker_count(size_t entries) {
  const size_t processors = std::max<size_t>(1, std::thread::hardware_concurrency());
  return std::min(processors, entries);
}

}  // namespace

void DecodeAhead::set_enabled(bool enabled) { g_enabled.store(enabled, std::memory_order_relaxed); }

DecodeAhead::DecodeAhead(OpenedArchive& archive, std::vector<size_t> eligible) : archive_(archive) {
  if (eligible.size() < 2 || !g_enabled.load(std::memory_order_relaxed)) return;
  if (archive.bytes == nullptr && !archive.source_file) return;
  slots_.resize(eligible.size());
  for (size_t i = 0; i < eligible.size(); ++i) {
    slots_[i].index = eligible[i];
    slots_[i].reserved_bytes = archive.entries[eligible[i]].uncompressed_size + kWriterReadBytes;
  }
  const size_t threads = worker_count(eligible.size());
  max_in_flight_ = threads * kEntriesInFlightPerThread;
  workers_.reserve(threads);
  try {
    for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // The system would not give us another thread (a process or memory
    // limit): the ones started do the work; with none, the writer decodes
    // every entry itself, as without decoding ahead.
    if (workers_.empty()) slots_.clear();
  }
}

DecodeAhead::~DecodeAhead() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true, std::memory_order_relaxed);
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

std::unique_ptr<DecodedEntry> DecodeAhead::take_kept(uint64_t bytes) {
  auto best = kept_.end();
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if ((*it)->capacity >= bytes && (best == kept_.end() || (*it)->capacity < (*best)->capacity)) best = it;
  }
  if (best == kept_.end()) return nullptr;
  std::unique_ptr<DecodedEntry> entry = std::move(*best);
  kept_.erase(best);
  return entry;
}

void DecodeAhead::work() {
  // The archive file's own reader belongs to the writer.
  const std::shared_ptr<ArchiveFile> file =
      archive_.bytes == nullptr ? ArchiveFile::another_reader(archive_.source_file) : nullptr;
  std::unique_lock<std::mutex> lock(mutex_);
  std::vector<std::unique_ptr<DecodedEntry>> to_free;
  // Frees what `to_free` holds without the lock (handing 8 MiB back to the
  // system is not free), then counts it out.
  const auto free_unlocked = [&] {
    uint64_t freed = 0;
    for (const std::unique_ptr<DecodedEntry>& entry : to_free) freed += entry->capacity;
    lock.unlock();
    to_free.clear();
    lock.lock();
    bytes_in_flight_ -= freed;
    changed_.notify_all();
  };
  for (;;) {
    // Workers stay until the end, to keep or free what the writer gives back.
    changed_.wait(lock, [this] {
      if (stopping_.load(std::memory_order_relaxed)) return true;
      // Every entry started: kept buffers have no more use.
      if (next_to_start_ == slots_.size()) return !kept_.empty();
      if (in_flight_ == 0) return true;
      // A kept buffer may hold the next entry, or be freed to make room.
      return in_flight_ < max_in_flight_ &&
             (!kept_.empty() || bytes_in_flight_ + slots_[next_to_start_].reserved_bytes <= kMaxBytesInFlight);
    });
    if (stopping_.load(std::memory_order_relaxed)) return;
    if (next_to_start_ == slots_.size()) {
      to_free.swap(kept_);
      free_unlocked();
      continue;
    }
    Slot& slot = slots_[next_to_start_];
    const uint64_t needed = slot.reserved_bytes;
    std::unique_ptr<DecodedEntry> buffer = take_kept(needed);
    if (buffer) {
      // Already counted while it was kept: the slot holds its capacity.
      slot.reserved_bytes = buffer->capacity;
    } else {
      // None holds this entry: kept buffers give way to it, the largest first.
      std::sort(kept_.begin(), kept_.end(), [](const auto& a, const auto& b) { return a->capacity < b->capacity; });
      uint64_t freeing = 0;
      while (!kept_.empty() && bytes_in_flight_ - freeing + needed > kMaxBytesInFlight) {
        freeing += kept_.back()->capacity;
        to_free.push_back(std::move(kept_.back()));
        kept_.pop_back();
      }
      if (in_flight_ != 0 && bytes_in_flight_ - freeing + needed > kMaxBytesInFlight) {
        free_unlocked();
        continue;
      }
      bytes_in_flight_ += needed;
    }
    ++next_to_start_;
    slot.started = true;
    ++in_flight_;
    const size_t index = slot.index;
    const uint64_t declared = needed - kWriterReadBytes;
    if (!to_free.empty()) free_unlocked();
    lock.unlock();
    bool left_to_writer = false;
    std::unique_ptr<DecodedEntry> result = decode(index, declared, file, std::move(buffer), left_to_writer);
    lock.lock();
    if (left_to_writer && result && result->bytes) {
      // The writer decodes this entry itself; the buffer waits for another.
      bytes_in_flight_ += result->capacity;
      kept_.push_back(std::move(result));
    }
    slot.result = std::move(result);
    slot.left_to_writer = left_to_writer;
    slot.finished = true;
    changed_.notify_all();
  }
}

std::unique_ptr<DecodedEntry> DecodeAhead::decode(size_t index, uint64_t declared,
                                                  const std::shared_ptr<ArchiveFile>& file,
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
  auto opened = file ? openEntry(archive_, index, file) : openEntry(archive_, index);
  if (!opened.ok()) {
    left_to_writer = true;
    return entry;
  }
  EntryReader reader = std::move(opened).value();
  for (;;) {
    if (stopping_.load(std::memory_order_relaxed)) return entry;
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

void DecodeAhead::give_back(std::unique_ptr<DecodedEntry> entry) {
  if (!entry || !entry->bytes) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!workers_.empty()) {
      entry->size = 0;
      bytes_in_flight_ += entry->capacity;
      kept_.push_back(std::move(entry));
    }
  }
  changed_.notify_all();
}

}  // namespace zv::zip
