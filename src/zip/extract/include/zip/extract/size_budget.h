// The extraction limits and exactSizes (extraction_options.h) applied to one
// extraction: first to the sizes the directory declares, then to the bytes
// each entry decodes to, as they grow.
//
// Declared sizes bind nothing by themselves: a Deflate stream may decode to
// far more than its header says. So the budget also says how much the next
// read may ask for: one byte past the tightest bound, enough to see it
// exceeded without ever holding more than that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zip/extract/extraction_options.h"
#include "zip/open/open.h"

namespace zv::zip {

class SizeBudget {
 public:
  explicit SizeBudget(const ExtractionOptions& options) : options_(options) {}

  // Before anything is written: the entry count, each declared size and
  // their sum, over the entries `chosen` marks (by table index). The error
  // names the entry that goes past a limit.
  ArchiveResult<Unit> check_declared(const OpenedArchive& archive, const std::vector<bool>& chosen) const;

  // An entry whose data is about to be read.
  void start_entry(uint64_t declared_size);
  // The most the next read may ask for, at most `wanted`.
  size_t next_read(size_t wanted) const;
  // `n` more decoded bytes of the current entry; fails past a bound.
  ArchiveResult<Unit> add(size_t n);
  // The entry's data ended: fails when exactSizes is on and it came short.
  ArchiveResult<Unit> finish_entry() const;
  // Whether the current entry's data, `n` more bytes and then its end,
  // passes add() and finish_entry(); nothing is counted.
  bool accepts_whole(uint64_t n) const;
  // What the current entry has decoded to so far.
  uint64_t entry_bytes() const { return entry_bytes_; }

 private:
  // How many more bytes the current entry may decode to.
  uint64_t allowance() const;

  ExtractionOptions options_;
  uint64_t declared_ = 0;
  uint64_t entry_bytes_ = 0;
  uint64_t total_bytes_ = 0;
};

// Whether a refusal is one of the budget's: the file being written when it
// happened is removed, as one whose checksum failed is.
bool is_size_refusal(const ArchiveError& error);

}  // namespace zv::zip
