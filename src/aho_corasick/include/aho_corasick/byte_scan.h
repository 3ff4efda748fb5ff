// Finding the next occurrence of any of one to three bytes (memchr and its
// two- and three-needle cousins).
#pragma once

#include <cstddef>
#include <cstdint>

#include "aho_corasick/simd/simd_level.h"

namespace zv::aho_corasick {

class ByteScan {
 public:
  using FindFn = const uint8_t* (*)(const ByteScan&, const uint8_t*, const uint8_t*);

  ByteScan() = default;
  // `count` is 1, 2 or 3.
  ByteScan(const uint8_t* needles, int count, SimdLevel level);

  // The first position in [p, end) holding a needle, or `end`.
  const uint8_t* find(const uint8_t* p, const uint8_t* end) const { return find_(*this, p, end); }
  int count() const { return count_; }
  // Three needles always: those beyond `count` repeat the first, so the
  // vector forms compare against three without looking at the count.
  const uint8_t* needles() const { return needles_; }

 private:
  uint8_t needles_[3] = {};
  int count_ = 0;
  FindFn find_ = nullptr;  // set by the constructor; unused until then
};

}  // namespace zv::aho_corasick
