// A vectorised scan for the positions where one of a few literals may begin
// (the "Teddy" technique).
//
// Patterns are spread over 8 buckets, one bit each. For each of the first
// `width` (1 to 4) pattern bytes there are two 16-entry tables, indexed by the
// low and the high nibble of a text byte, holding the buckets whose patterns
// have a byte with that nibble there. A text position is a candidate when
// some bucket bit survives the AND of all 2·width lookups; pshufb (x86) or
// tbl (NEON) performs 16 or 32 such lookups at once. The nibble split admits
// some bytes that no pattern has (its cost: false candidates) but never
// rejects a real start, so the automaton run from a candidate decides. Positions too close to the end
// for `width` bytes cannot begin a pattern (all are at least that long).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "aho_corasick/simd/simd_level.h"

namespace zv::aho_corasick {

class Teddy {
 public:
  using FindFn = const uint8_t* (*)(const Teddy&, const uint8_t*, const uint8_t*);

  static constexpr size_t kBuckets = 8;
  static constexpr size_t kMaxWidth = 4;
  static constexpr size_t kMaxPatterns = 64;

  Teddy() = default;
  // `patterns` sorted, none empty, at most kMaxPatterns of them.
  Teddy(const std::vector<std::string_view>& patterns, SimdLevel level);

  // The first candidate position in [p, end), or `end`.
  const uint8_t* find(const uint8_t* p, const uint8_t* end) const { return find_(*this, p, end); }
  size_t width() const { return width_; }
  const uint8_t* low_masks(size_t offset) const { return low_[offset]; }
  const uint8_t* high_masks(size_t offset) const { return high_[offset]; }
  SimdLevel level() const { return level_; }

 private:
  alignas(16) uint8_t low_[kMaxWidth][16] = {};
  alignas(16) uint8_t high_[kMaxWidth][16] = {};
  size_t width_ = 1;
  SimdLevel level_ = SimdLevel::kScalar;
  FindFn find_ = nullptr;  // set by the constructor; unused until then
};

}  // namespace zv::aho_corasick
