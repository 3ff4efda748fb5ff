// Finding every occurrence of a 4-byte record signature, lazily and once.
//
// Opening examines end-record candidates from the top of the buffer down and,
// for each, looks for other signatures at or above an offset the record gives.
// Rescanning per candidate would be quadratic on buffers full of stray
// signatures, so each index scans every byte at most once: it covers a suffix
// [covered_from, size) of the buffer and only ever grows that suffix downwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zv::zip {

class SignatureIndex {
 public:
  static constexpr size_t kSignatureBytes = 4;

  // `signature` points at 4 bytes that must outlive the index.
  SignatureIndex(const uint8_t* bytes, size_t size, const uint8_t* signature);

  // Whether the signature starts at `position` (and fits in the buffer).
  bool occurs_at(size_t position) const;

  // Indexes every occurrence that starts at or after `from`.
  void cover_from(size_t from);

  // The lowest occurrence at or after `from`; indexes down to `from` first.
  std::optional<size_t> lowest_at_or_after(size_t from);

  // The highest occurrence starting below `limit`, indexing downwards only as
  // far as needed to find it.
  std::optional<size_t> highest_below(size_t limit);

  // Every indexed occurrence, highest first; new ones are appended at the end
  // as cover_from reaches lower.
  const std::vector<size_t>& descending() const { return descending_; }

 private:
  const uint8_t* bytes_;
  size_t size_;
  const uint8_t* signature_;
  size_t covered_from_;
  size_t next_chunk_ = 64 * 1024;
  std::vector<size_t> descending_;
};

}  // namespace zv::zip
