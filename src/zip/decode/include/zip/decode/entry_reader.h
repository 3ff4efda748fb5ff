// Opening one entry's data and reading it decoded, with the CRC-32 check at
// the end of the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "env_lifetime.h"
#include "zip/decode/stream_decoder.h"
#include "zip/open/open.h"

namespace zv::zip {

class EntryReader {
 public:
  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  ~EntryReader();

  // Fills at most len bytes; 0 means the end of the entry (for len > 0), at
  // which point the CRC-32 has been checked ("Invalid checksum").
  Result<size_t, IoError> read(uint8_t* buffer, size_t len);

  const EntryRecord& record() const;

  // A stored entry's data needs no decoding, so it is handed out where it
  // lies instead of copied into the caller's buffer.
  bool stored() const;
  // Stored entries only: passes the next piece of the data, at most `max`
  // bytes (max > 0), to `use` in place: a view into the archive in memory, or
  // into the archive file's read window, valid only during the call. The
  // piece is in the CRC-32 before `use` sees it. Returns the piece's length;
  // 0 at the end of the entry, where the CRC-32 has been checked ("Invalid
  // checksum"). `use` returns an ArchiveResult<Unit>; its failure is
  // returned as it is. This is the one place a stored entry's bytes are read.
  template <typename Use>
  ArchiveResult<size_t> read_in_place(size_t max, Use&& use) {
    // The piece may lie in a JavaScript environment's memory: it is
    // checksummed and used within one step of that memory's lifetime, so a
    // teardown waits for the piece in progress and the next one stops.
    const LifetimeRead memory(in_place_lifetime());
    auto piece = next_in_place(max, memory.alive());
    if (!piece.ok()) return fail(ArchiveError::io(std::move(piece).error()));
    const std::span<const uint8_t> bytes = piece.value();
    if (bytes.empty()) return size_t{0};
    ZV_TRY(use(bytes));
    return bytes.size();
  }

  // The memory its decoder will hold once reading starts
  // (estimate_decoder_state over the first bytes of the data, which stay
  // unread); 0 for a stored entry.
  uint64_t decoder_state_bytes();

  struct State;  // defined in entry_reader.cpp
  explicit EntryReader(std::unique_ptr<State> state);

 private:
  // The next piece of a stored entry in place, added to the CRC-32; empty at
  // the end, once the CRC-32 has been checked.
  // `alive`: whether the archive's memory may still be read.
  Result<std::span<const uint8_t>, IoError> next_in_place(size_t max, bool alive);
  // The lifetime of the memory stored data is handed out from (null for an
  // archive in a file, or one read on the JavaScript thread).
  EnvLifetime* in_place_lifetime() const;

  std::unique_ptr<State> state_;
};

// Checks entry `index` and locates its data through its local header; refusals
// in the order: index, encryption, local header, unsupported method, AES field
// without encryption, method 99.
ArchiveResult<EntryReader> openEntry(OpenedArchive& archive, size_t index);
// The same, for an archive in a file read through `file` (another_reader of
// its source_file), so that a thread of its own can open and read entries.
ArchiveResult<EntryReader> openEntry(OpenedArchive& archive, size_t index, const std::shared_ptr<ArchiveFile>& file);

}  // namespace zv::zip
