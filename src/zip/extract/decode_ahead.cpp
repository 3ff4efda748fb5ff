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

Result<size_t, IoError> DecodedEntryReader::read(uint8_t* buffer, size_t len) {
  const size_t left = entry_.bytes.size() - position_;
  if (left == 0 || len == 0) {
    if (len > 0 && entry_.read_error) return fail(*entry_.read_error);
    return size_t{0};
  }
  const size_t n = std::min(left, len);
  std::copy_n(entry_.bytes.data() + position_, n, buffer);
  position_ += n;
  return n;
}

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
    changed_.wait(lock, [this] {
      if (stopping_.load(std::memory_order_relaxed) || next_to_start_ == slots_.size()) return true;
      if (in_flight_ == 0) return true;
      return in_flight_ < max_in_flight_ &&
             bytes_in_flight_ + slots_[next_to_start_].reserved_bytes <= kMaxBytesInFlight;
    });
    if (stopping_.load(std::memory_order_relaxed) || next_to_start_ == slots_.size()) return;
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
    entry->open_error = std::move(opened).error();
    return entry;
  }
  EntryReader reader = std::move(opened).value();
  // The reads are the writer's own (kWriterReadBytes each): a decoder that
  // fails drops what it produced in the failing call, so the bytes handed
  // out before a failure depend on the sizes asked for. Reading past the
  // declared size means the entry holds more than it declared; the writer
  // then streams it.
  const size_t limit = static_cast<size_t>(declared);
  entry->bytes.resize(limit + kWriterReadBytes);
  size_t filled = 0;
  for (;;) {
    if (stopping_.load(std::memory_order_relaxed)) return entry;
    if (filled > limit) {
      left_to_writer = true;
      entry->bytes = {};
      return entry;
    }
    auto n = reader.read(entry->bytes.data() + filled, kWriterReadBytes);
    if (!n.ok()) {
      if (n.error().os_error == EINTR) continue;
      entry->bytes.resize(filled);
      entry->read_error = std::move(n).error();
      return entry;
    }
    if (n.value() == 0) {
      entry->bytes.resize(filled);
      return entry;
    }
    filled += n.value();
  }
}

std::unique_ptr<DecodedEntry> DecodeAhead::take(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (next_to_take_ == slots_.size() || slots_[next_to_take_].index != index) return nullptr;
  Slot& slot = slots_[next_to_take_++];
  changed_.wait(lock, [&slot] { return slot.finished; });
  --in_flight_;
  bytes_in_flight_ -= slot.reserved_bytes;
  changed_.notify_all();
  if (slot.left_to_writer) return nullptr;
  return std::move(slot.result);
}

}  // namespace zv::zip
