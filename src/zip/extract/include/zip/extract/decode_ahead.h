// Entries of an archive (in memory or in a file) decoded on worker threads
// ahead of the writer. The writer still makes every filesystem operation
// itself, in archive order; it only takes a file's bytes, decoded and
// checked, from here instead of decoding them itself. Anything that failed
// on a worker the writer decodes again itself, so what reaches the disk and
// the caller is exactly what sequential extraction gives.
//
// The workers and the memory are the process's, shared by every extraction
// running (extraction_settings.h): the workers are the extraction worker
// threads (worker_threads.h), at most `threads` in all, which run the
// parallel writers' jobs too; and one budget of `memory_bytes` for decoded
// buffers and decoder states alike, the writers' own decoder states
// included.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

// Memory: an entry is decoded ahead only if it is a file declaring from
// kMinEntryBytes to kMaxEntryBytes, and only once the process's budget has
// room for its buffer (declared size + 8 KiB, held until the writer has
// written it and a worker has freed it) and then for its decoder's state
// (estimated from its data before the decoder exists, held while it
// decodes); when nothing at all is charged a buffer is admitted whatever
// its size. Buffers the writer gives back are kept, still charged, and
// taken again by later entries of the same archive (the smallest that holds
// the entry), so an archive of many entries does not pay a page fault and a
// zeroed page per 4 KiB and an unmap for each: kept buffers count as free
// room for new entries and decoder states alike (they are freed, largest
// first, when the room is needed), and all of an archive's are freed once
// every one of its entries has started. A worker never waits for memory: an entry whose state does not
// fit is left to the writer. The writer never waits for a worker either:
// an entry no worker has started it takes and decodes itself; it waits only
// for an entry a worker is decoding. One that fails on the worker in any
// way (refused by openEntry, a decoder error, a bad CRC, a worker short of
// memory) or decodes to more than it declared is left to the writer, which
// opens and streams it itself as it does every other entry: the error, and
// the bytes on disk before it, are then those of sequential extraction by
// construction, and a failure costs one entry decoded twice.
class DecodeAhead {
 public:
  static constexpr uint64_t kMaxEntryBytes = 16u << 20;
  // Below this the hand-over between threads costs more than the decoding.
  static constexpr uint64_t kMinEntryBytes = 32u << 10;
  static constexpr size_t kEntriesInFlightPerThread = 4;
  // The size of each read of an entry on a worker, and the slack that shows
  // an entry decoding past its declared size.
  static constexpr size_t kWriterReadBytes = 8192;
  // A writer's decoder state below this is charged without waiting: Deflate,
  // Deflate64 and BZip2 states, bounded by the number of writers.
  static constexpr uint64_t kSmallStateBytes = 1u << 20;

  // `eligible` lists, in archive order, the entries to decode ahead; none
  // are unless there are at least two and decoding ahead is enabled. Each
  // worker reads an archive in a file through a reader of its own over the
  // same descriptor (ArchiveFile::another_reader). `writer_may_wait`: the
  // writer runs off the JavaScript thread and may wait for memory for its
  // decoder states; otherwise it never waits for memory.
  DecodeAhead(OpenedArchive& archive, std::vector<size_t> eligible, bool writer_may_wait = false);
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;
  // Abandons entries being decoded (at their next 8 KiB), waits for the
  // workers to leave this archive, and gives back every byte it holds.
  ~DecodeAhead();

  // Entry `index` as decoded ahead, waiting for it if a worker is decoding
  // it; null when the writer must decode it itself. Entries must be asked
  // for in archive order. While it waits, `stop_requested` (when given) is
  // asked every kStopPollInterval; if it says stop, `stopped` is set and
  // null returned.
  template <typename StopRequested>
  std::unique_ptr<DecodedEntry> take(size_t index, StopRequested&& stop_requested, bool& stopped) {
    return take_entry(index, std::function<bool()>(std::forward<StopRequested>(stop_requested)), stopped);
  }
  std::unique_ptr<DecodedEntry> take(size_t index) {
    bool stopped = false;
    return take(
        index, [] { return false; }, stopped);
  }
  // An entry the writer is done with: its buffer is kept for a later entry,
  // or freed on a worker, off the writer's path (returning 8 MiB to the
  // system is not free).
  void give_back(std::unique_ptr<DecodedEntry> entry);

  // The writer is about to decode an entry itself with a decoder holding
  // `bytes`: charged to the budget until release_writer_state. A writer
  // that may wait, for a state of kSmallStateBytes or more, waits its turn
  // (oldest first) until the budget has room, or until everything charged
  // belongs to writers that are waiting too (then it goes ahead over the
  // budget: no writer waits for memory only it, or another waiter, could
  // free). False when `stop_requested` said stop while it waited.
  bool charge_writer_state(uint64_t bytes, const std::function<bool()>& stop_requested);
  void release_writer_state();

  static constexpr std::chrono::milliseconds kStopPollInterval{5};

  // Process-wide switch, for tests comparing against sequential extraction.
  static void set_enabled(bool enabled);

  // The bytes charged to the process's budget now, and the extraction
  // worker threads running, the workers (for tests and benchmarks).
  static uint64_t bytes_charged();
  // Memory outside any extraction (an entry stream's chunks and decoder
  // state), charged at once and never waited for: workers hold back for it,
  // and a waiting writer counts it with the waiters' own (memory it cannot
  // wait for), so it never waits for a stream's consumer.
  static void charge_unwaited(uint64_t bytes);
  static void release_unwaited(uint64_t bytes);
  static uint32_t worker_threads();
  // Entries decoded into a buffer kept from an earlier one, since the
  // process started (for tests and benchmarks).
  static uint64_t buffers_reused();
  // Entries a worker decoded that their writer took, since the process
  // started (for tests and benchmarks).
  static uint64_t entries_decoded();

  struct Shared;  // the process's workers and budget

 private:
  struct Slot {
    size_t index = 0;
    uint64_t declared = 0;
    // declared + kWriterReadBytes, or the capacity of the kept buffer taken.
    uint64_t buffer_bytes = 0;
    bool started = false;
    bool finished = false;
    bool left_to_writer = false;  // failed, or decoded to more than it declared
    std::unique_ptr<DecodedEntry> result;
  };

  // On an extraction worker thread: frees one archive's spent buffers, or
  // decodes one entry; false when there is neither to do.
  static bool run_one_piece();
  // With the shared mutex held: a worker would find something to do.
  static bool has_work(const Shared& shared);
  std::unique_ptr<DecodedEntry> take_entry(size_t index, const std::function<bool()>& stop_requested, bool& stopped);
  // On a worker, with the shared mutex held through `lock`.
  void decode_next(std::unique_lock<std::mutex>& lock);
  void free_spent(std::unique_lock<std::mutex>& lock);
  bool startable(const Shared& shared) const;
  uint64_t stuck_bytes() const;
  // With the shared mutex held: the smallest kept buffer of at least
  // `bytes`, out of kept_ (its charge goes with it); null when none holds it.
  std::unique_ptr<DecodedEntry> take_kept(uint64_t bytes);
  // With the shared mutex held: a buffer this archive's entry no longer
  // needs, its `bytes` still charged, kept for a later entry or spent.
  void keep(std::unique_ptr<DecodedEntry> entry, uint64_t bytes);
  // Every kept buffer of this archive to spent_, for a worker to free.
  void spend_kept();
  // Frees kept buffers of any archive, largest first, until `bytes` more fit
  // the budget or none is left; the lock is let go while they are freed.
  // False when none was freed (the lock was held throughout).
  static bool free_kept_for(std::unique_lock<std::mutex>& lock, uint64_t bytes);
  // Decodes into `entry` (a kept buffer, or a new one when null).
  std::unique_ptr<DecodedEntry> decode(EntryReader& reader, uint64_t declared, std::unique_ptr<DecodedEntry> entry,
                                       bool& left_to_writer);

  OpenedArchive& archive_;
  const bool writer_may_wait_;
  // Everything below is guarded by the shared mutex.
  std::vector<Slot> slots_;
  size_t next_to_start_ = 0;  // slots_ index
  size_t next_to_take_ = 0;   // slots_ index
  size_t max_in_flight_ = 0;
  size_t in_flight_ = 0;  // started and not yet taken
  bool registered_ = false;
  // Workers on this archive now (decoding or freeing).
  uint32_t busy_ = 0;
  // Bytes charged: entries started and not taken (buffers, and the states
  // of those being decoded), the entry being written, buffers given back
  // and not yet freed, buffers kept for later entries, and the writer's
  // decoder state.
  uint64_t ahead_bytes_ = 0;
  uint64_t writing_bytes_ = 0;
  uint64_t spent_bytes_ = 0;
  uint64_t kept_bytes_ = 0;
  uint64_t writer_state_bytes_ = 0;
  std::vector<std::unique_ptr<DecodedEntry>> spent_;
  std::vector<std::unique_ptr<DecodedEntry>> kept_;
  // Readers of an archive in a file, one per worker on it at a time.
  std::vector<std::shared_ptr<ArchiveFile>> spare_readers_;
  std::atomic<bool> stopping_{false};
};

}  // namespace zv::zip
