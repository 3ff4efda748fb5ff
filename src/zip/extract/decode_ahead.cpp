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

void DecodeAhead::work() {
  // The archive file's own reader belongs to the writer.
  const std::shared_ptr<ArchiveFile> file =
      archive_.bytes == nullptr ? ArchiveFile::another_reader(archive_.source_file) : nullptr;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Workers stay until the end, to free what the writer gives back.
    changed_.wait(lock, [this] {
      if (stopping_.load(std::memory_order_relaxed) || !spent_.empty()) return true;
      if (next_to_start_ == slots_.size()) return false;
      if (in_flight_ == 0) return true;
      return in_flight_ < max_in_flight_ &&
             bytes_in_flight_ + slots_[next_to_start_].reserved_bytes <= kMaxBytesInFlight;
    });
    if (!spent_.empty()) {
      std::vector<std::unique_ptr<DecodedEntry>> spent;
      spent.swap(spent_);
      lock.unlock();
      uint64_t freed = 0;
      for (std::unique_ptr<DecodedEntry>& entry : spent) freed += entry->capacity;
      spent.clear();
      lock.lock();
      bytes_in_flight_ -= freed;
      changed_.notify_all();
      continue;
    }
    if (stopping_.load(std::memory_order_relaxed)) return;
    Slot& slot = slots_[next_to_start_++];
    slot.started = true;
    ++in_flight_;
    bytes_in_flight_ += slot.reserved_bytes;
    const size_t index = slot.index;
    const uint64_t declared = slot.reserved_bytes - kWriterReadBytes;
    lock.unlock();
    bool left_to_writer = false;
    std::unique_ptr<DecodedEntry> result = decode(index, declared, file, left_to_writer);
    lock.lock();
    slot.result = std::move(result);
    slot.left_to_writer = left_to_writer;
    slot.finished = true;
    changed_.notify_all();
  }
}

std::unique_ptr<DecodedEntry> DecodeAhead::decode(size_t index, uint64_t declared,
                                                  const std::shared_ptr<ArchiveFile>& file, bool& left_to_writer) {
  auto entry = std::make_unique<DecodedEntry>();
  auto opened = file ? openEntry(archive_, index, file) : openEntry(archive_, index);
  if (!opened.ok()) {
    left_to_writer = true;
    return entry;
  }
  EntryReader reader = std::move(opened).value();
  // Reading past the declared size means the entry holds more than it
  // declared; the writer then streams it.
  const size_t limit = static_cast<size_t>(declared);
  entry->capacity = limit + kWriterReadBytes;
  entry->bytes.reset(new uint8_t[entry->capacity]);
  for (;;) {
    if (stopping_.load(std::memory_order_relaxed)) return entry;
    if (entry->size > limit) {
      left_to_writer = true;
      entry->bytes.reset();
      entry->size = 0;
      entry->capacity = 0;
      return entry;
    }
    auto n = reader.read(entry->bytes.get() + entry->size, kWriterReadBytes);
    if (!n.ok()) {
      if (n.error().os_error == EINTR) continue;
      left_to_writer = true;
      entry->bytes.reset();
      entry->size = 0;
      entry->capacity = 0;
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
      bytes_in_flight_ += entry->capacity;
      spent_.push_back(std::move(entry));
    }
  }
  changed_.notify_all();
}

}  // namespace zv::zip
