#include "aho_corasick/teddy.h"

#include <algorithm>

#include "aho_corasick/simd/teddy_forms.h"

namespace zv::aho_corasick {

Teddy::Teddy(const std::vector<std::string_view>& patterns, SimdLevel level) : level_(level) {
  size_t min_len = patterns.empty() ? 1 : patterns.front().size();
  for (std::string_view p : patterns) min_len = std::min(min_len, p.size());
  width_ = std::clamp<size_t>(min_len, 1, kMaxWidth);
  // Sorted neighbours share prefixes, so contiguous runs per bucket keep each
  // bucket's nibble sets small.
  size_t n = patterns.size();
  for (size_t i = 0; i < n; ++i) {
    uint8_t bit = static_cast<uint8_t>(1u << (i * kBuckets / std::max<size_t>(n, 1)));
    for (size_t j = 0; j < width_; ++j) {
      uint8_t byte = static_cast<uint8_t>(patterns[i][j]);
      low_[j][byte & 0x0F] |= bit;
      high_[j][byte >> 4] |= bit;
    }
  }
  find_ = &teddy_find_scalar;
  switch (level) {
#if defined(__x86_64__)
    case SimdLevel::kSsse3: find_ = teddy_find_ssse3(width_); break;
    case SimdLevel::kAvx2: find_ = teddy_find_avx2(width_); break;
#endif
#if defined(__aarch64__)
    case SimdLevel::kNeon: find_ = teddy_find_neon(width_); break;
#endif
    default: break;  // kScalar, or a level of another processor (never chosen)
  }
}

const uint8_t* teddy_find_scalar(const Teddy& t, const uint8_t* p, const uint8_t* end) {
  if (static_cast<size_t>(end - p) < t.width()) return end;
  const uint8_t* last = end - t.width();  // last position with `width` bytes left
  for (; p <= last; ++p) {
    uint8_t buckets = 0xFF;
    for (size_t j = 0; j < t.width(); ++j) {
      buckets &= t.low_masks(j)[p[j] & 0x0F] & t.high_masks(j)[p[j] >> 4];
    }
    if (buckets) return p;
  }
  return end;
}

}  // namespace zv::aho_corasick
