// Entries of an archive (in memory or in a file) decoded on worker threads
// ahead of the writer. The writer still makes every filesystem operation itself, in
// archive order; it only takes each small file's decoded bytes (and the
// failure that ended them) from here instead of decoding them itself, so
// what it does with them is exactly what it would have done decoding.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "zip/decode/decode.h"

namespace zv::zip {

// One entry as the writer would have read it: the refusal of openEntry, or
// the bytes decoded and then either the end (CRC checked) or a read failure.
struct DecodedEntry {
  std::optional<ArchiveError> open_error;
  std::vector<uint8_t> bytes;
  std::optional<IoError> read_error;
};

// Reads a DecodedEntry back the way EntryReader hands out data.
class DecodedEntryReader {
 public:
  explicit DecodedEntryReader(const DecodedEntry& entry) : entry_(entry) {}
  Result<size_t, IoError> read(uint8_t* buffer, size_t len);

 private:
  const DecodedEntry& entry_;
  size_t position_ = 0;
};

// Memory in flight: at most kMaxBytesInFlight bytes of decoded data held
// for entries the writer has not taken, plus the one entry being written
// (at most kMaxEntryBytes), each entry's buffer with 8 KiB of slack, plus
// one decoder's state per worker. An entry
// is decoded ahead only if it is a file declaring from kMinEntryBytes to
// kMaxEntryBytes;
// one that decodes to more than it declared is left to the writer, which
// decodes it again as it streams every other entry.
class DecodeAhead {
 public:
  static constexpr uint64_t kMaxEntryBytes = 16u << 20;
  // Below this the hand-over between threads costs more than the decoding.
  static constexpr uint64_t kMinEntryBytes = 32u << 10;
  static constexpr uint64_t kMaxBytesInFlight = 256u << 20;
  static constexpr size_t kEntriesInFlightPerThread = 4;
  // The size of every read the writer makes of an entry's data.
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
  std::unique_ptr<DecodedEntry> take(size_t index);

  // Process-wide switch, for tests comparing against sequential extraction.
  static void set_enabled(bool enabled);

 private:
  struct Slot {
    size_t index = 0;
    uint64_t reserved_bytes = 0;
    bool started = false;
    bool finished = false;
    bool left_to_writer = false;  // decoded to more than it declared
    std::unique_ptr<DecodedEntry> result;
  };

  void work();
  std::unique_ptr<DecodedEntry> decode(size_t index, uint64_t declared, const std::shared_ptr<ArchiveFile>& file,
                                       bool& left_to_writer);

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
  std::atomic<bool> stopping_{false};
};

}  // namespace zv::zip
