// Entries of an archive (in memory or in a file) decoded on worker threads
// ahead of the writer. The writer still makes every filesystem operation
// itself, in archive order; it only takes a file's bytes, decoded and
// checked, from here instead of decoding them itself. Anything that failed
// on a worker the writer decodes again itself, so what reaches the disk and
// the caller is exactly what sequential extraction gives.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zip/decode/decode.h"

namespace zv::zip {

// One entry as the writer would have read it, whole and checked (the CRC-32
// computed on the worker as it decoded, and matching).
struct DecodedEntry {
  // Left uninitialised where the decoder will write: filling 8 MiB with
  // zeros first would cost a pass over it for nothing.
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  size_t capacity = 0;
};

// Memory in flight: at most kMaxBytesInFlight bytes of decoded data held
// for entries the writer has not taken, plus the one entry being written
// (at most kMaxEntryBytes), each entry's buffer with 8 KiB of slack, plus
// one decoder's state per worker, plus buffers given back and kept for the
// next entries (counted in kMaxBytesInFlight: a buffer is taken again by an
// entry it holds, or freed by a worker to make room, and all of them once
// every entry has been started). An entry is decoded ahead only if it is a file declaring from
// kMinEntryBytes to kMaxEntryBytes. One that fails on the worker in any way
// (refused by openEntry, a decoder error, a bad CRC, a worker short of
// memory) or decodes to more than it declared is left to the writer, which
// opens and streams it itself as it does every other entry: the error, and
// the bytes on disk before it, are then those of sequential extraction by
// construction, and a failure costs one entry decoded twice.
class DecodeAhead {
 public:
  static constexpr uint64_t kMaxEntryBytes = 16u << 20;
  // Below this the hand-over between threads costs more than the decoding.
  static constexpr uint64_t kMinEntryBytes = 32u << 10;
  static constexpr uint64_t kMaxBytesInFlight = 256u << 20;
  static constexpr size_t kEntriesInFlightPerThread = 4;
  // The size of each read of an entry on a worker, and the slack that shows
  // an entry decoding past its declared size.
  static constexpr size_t kWriterReadBytes = 8192;

  // `eligible` lists, in archive order, the entries to decode ahead. No
  // thread is started unless there are at least two of them and decoding
  // ahead is enabled. Each worker reads an archive in a file through a
  // reader of its own over the same descriptor (ArchiveFile::another_reader).
  DecodeAhead(OpenedArchive& archive, std::vector<size_t> eligible);
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;
  // Stops the workers (an entry being decoded is abandoned at its next
  // 8 KiB) and joins them.
  ~DecodeAhead();

  // Entry `index` as decoded ahead, waiting for it; null when the writer
  // must decode it itself. Entries must be asked for in archive order.
  // While it waits, `stop_requested` (when given) is asked every
  // kStopPollInterval; if it says stop, `stopped` is set and null returned.
  template <typename StopRequested>
  std::unique_ptr<DecodedEntry> take(size_t index, StopRequested&& stop_requested, bool& stopped);
  std::unique_ptr<DecodedEntry> take(size_t index) {
    bool stopped = false;
    return take(
        index, [] { return false; }, stopped);
  }
  // An entry the writer is done with: its buffer is kept for a later entry
  // (its pages already there, where a fresh one would take a page fault and
  // a zeroed page per 4 KiB) or freed on a worker, off the writer's path.
  void give_back(std::unique_ptr<DecodedEntry> entry);

  static constexpr std::chrono::milliseconds kStopPollInterval{5};

  // Process-wide switch, for tests comparing against sequential extraction.
  static void set_enabled(bool enabled);

 private:
  struct Slot {
    size_t index = 0;
    uint64_t reserved_bytes = 0;
    bool started = false;
    bool finished = false;
    bool left_to_writer = false;  // failed, or decoded to more than it declared
    std::unique_ptr<DecodedEntry> result;
  };

  void work();
  // With mutex_ held through `lock`: waits until the slot is finished.
  template <typename StopRequested>
  bool wait_finished(std::unique_lock<std::mutex>& lock, const Slot& slot, StopRequested& stop_requested);
  // Decodes into `entry` (a buffer kept from an earlier entry, at least as
  // large as this one needs) or, when it is null, into a new one.
  std::unique_ptr<DecodedEntry> decode(size_t index, uint64_t declared, const std::shared_ptr<ArchiveFile>& file,
                                       std::unique_ptr<DecodedEntry> entry, bool& left_to_writer);
  // With mutex_ held: the smallest kept buffer of at least `bytes`, out of
  // the kept ones; null when none is that large.
  std::unique_ptr<DecodedEntry> take_kept(uint64_t bytes);

  OpenedArchive& archive_;
  std::vector<Slot> slots_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_to_start_ = 0;  // slots_ index
  size_t next_to_take_ = 0;   // slots_ index
  size_t max_in_flight_ = 0;
  size_t in_flight_ = 0;  // started and not yet taken
  uint64_t bytes_in_flight_ = 0;
  // Buffers given back (or left by an entry that failed on a worker), kept
  // for later entries; their capacity is counted in bytes_in_flight_.
  std::vector<std::unique_ptr<DecodedEntry>> kept_;
  std::atomic<bool> stopping_{false};
};

template <typename StopRequested>
bool DecodeAhead::wait_finished(std::unique_lock<std::mutex>& lock, const Slot& slot, StopRequested& stop_requested) {
  auto next_poll = std::chrono::steady_clock::now() + kStopPollInterval;
  while (!slot.finished) {
    // Other slots finishing wake this too; the poll keeps its own pace.
    if (changed_.wait_until(lock, next_poll) == std::cv_status::no_timeout) continue;
    if (slot.finished) break;
    // Asked without the lock: the observer may hand progress to JavaScript.
    lock.unlock();
    const bool stop = stop_requested();
    lock.lock();
    if (stop) return false;
    next_poll = std::chrono::steady_clock::now() + kStopPollInterval;
  }
  return true;
}

template <typename StopRequested>
std::unique_ptr<DecodedEntry> DecodeAhead::take(size_t index, StopRequested&& stop_requested, bool& stopped) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (next_to_take_ == slots_.size() || slots_[next_to_take_].index != index) return nullptr;
  Slot& slot = slots_[next_to_take_++];
  // A slot not yet started is started by a worker soon: everything before
  // it has been taken, so it is admitted whatever its size.
  if (!wait_finished(lock, slot, stop_requested)) {
    // The slot stays counted in flight: nothing is taken after a stop.
    stopped = true;
    return nullptr;
  }
  --in_flight_;
  bytes_in_flight_ -= slot.reserved_bytes;
  changed_.notify_all();
  if (slot.left_to_writer) return nullptr;
  return std::move(slot.result);
}

}  // namespace zv::zip
