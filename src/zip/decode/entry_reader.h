// Opening one entry's data and reading it decoded, with the CRC-32 check at
// the end of the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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

  // The memory its decoder will hold once reading starts
  // (estimate_decoder_state over the first bytes of the data, which stay
  // unread); 0 for a stored entry.
  uint64_t decoder_state_bytes();

  struct State;  // defined in entry_reader.cpp
  explicit EntryReader(std::unique_ptr<State> state);

 private:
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
