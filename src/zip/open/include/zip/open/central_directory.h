// Reading the central directory that an end search located (APPNOTE 4.3.12).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "result.h"
#include "zip/open/end_records.h"
#include "zip/open/entry_table.h"

namespace zv::zip {

struct CentralDirectory {
  uint64_t directory_start = 0;      // absolute position of the first header
  std::vector<EntryRecord> records;  // every header, in directory order
};

// One reader serves every attempt of an opening. A failed attempt leaves
// behind how many valid headers follow each position it parsed, so a later
// attempt over the same headers (another end record pointing into the same
// directory) stops as soon as it reaches known ground: across all attempts
// each header position is parsed at most twice.
class CentralDirectoryReader {
 public:
  // `steps`: see openArchive.
  CentralDirectoryReader(const uint8_t* bytes, size_t size, LifetimeRead* steps = nullptr)
      : bytes_(bytes), size_(size), steps_(steps) {}

  // Reads exactly the directory the end records describe. A failure means
  // "not this end record"; its text is for debugging and is never reported.
  Result<CentralDirectory, std::string> read(const EndLocation& location);
  // After a failed read: the bytes went away under it, so no other end
  // record is worth trying.
  bool memory_gone() const { return memory_gone_; }

 private:
  struct ParsedHeader;
  Result<ParsedHeader, std::string> parse_header(size_t position) const;
  Result<std::vector<EntryRecord>, std::string> read_headers(size_t start, uint64_t count);

  const uint8_t* bytes_;
  size_t size_;
  LifetimeRead* steps_;
  bool memory_gone_ = false;
  // Header position -> exact number of consecutive valid headers from there.
  std::unordered_map<size_t, uint64_t> valid_run_from_;
};

}  // namespace zv::zip
