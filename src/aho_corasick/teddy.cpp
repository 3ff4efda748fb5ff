#include "aho_corasick/teddy.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>

// The vector types only cross functions compiled for the same target.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace zv::aho_corasick {
namespace {
const uint8_t* find_scalar(const Teddy& t, const uint8_t* p, const uint8_t* end);
#if defined(__x86_64__)
template <size_t kWidth>
__attribute__((target("ssse3"))) const uint8_t* find_ssse3(const Teddy& t, const uint8_t* p, const uint8_t* end);
template <size_t kWidth>
__attribute__((target("avx2"))) const uint8_t* find_avx2(const Teddy& t, const uint8_t* p, const uint8_t* end);
#endif
}  // namespace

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
  switch (level) {
    case SimdLevel::kScalar: find_ = &find_scalar; break;
#if defined(__x86_64__)
    case SimdLevel::kSsse3:
      find_ = width_ == 1   ? &find_ssse3<1>
              : width_ == 2 ? &find_ssse3<2>
              : width_ == 3 ? &find_ssse3<3>
                            : &find_ssse3<4>;
      break;
    case SimdLevel::kAvx2:
      find_ = width_ == 1 ? &find_avx2<1> : width_ == 2 ? &find_avx2<2> : width_ == 3 ? &find_avx2<3> : &find_avx2<4>;
      break;
#else
    default: find_ = &find_scalar; break;
#endif
  }
}

namespace {
const uint8_t* find_scalar(const Teddy& t, const uint8_t* p, const uint8_t* end) {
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

#if defined(__x86_64__)
template <size_t kWidth>
__attribute__((target("ssse3"))) const uint8_t* find_ssse3(const Teddy& t, const uint8_t* p, const uint8_t* end) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  __m128i low[kWidth], high[kWidth];
  for (size_t j = 0; j < kWidth; ++j) {
    low[j] = _mm_load_si128(reinterpret_cast<const __m128i*>(t.low_masks(j)));
    high[j] = _mm_load_si128(reinterpret_cast<const __m128i*>(t.high_masks(j)));
  }
  // Loads at p + j for j < kWidth must stay inside the text.
  while (end - p >= static_cast<ptrdiff_t>(16 + kWidth - 1)) {
    __m128i buckets = _mm_set1_epi8(-1);
    for (size_t j = 0; j < kWidth; ++j) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
      __m128i lo = _mm_shuffle_epi8(low[j], _mm_and_si128(v, nibble));
      __m128i hi = _mm_shuffle_epi8(high[j], _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
      buckets = _mm_and_si128(buckets, _mm_and_si128(lo, hi));
    }
    unsigned empty = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(buckets, _mm_setzero_si128())));
    unsigned hits = ~empty & 0xFFFFu;
    if (hits) return p + __builtin_ctz(hits);
    p += 16;
  }
  return find_scalar(t, p, end);
}

template <size_t kWidth>
__attribute__((target("avx2"))) const uint8_t* find_avx2(const Teddy& t, const uint8_t* p, const uint8_t* end) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  __m256i low[kWidth], high[kWidth];
  for (size_t j = 0; j < kWidth; ++j) {
    low[j] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.low_masks(j))));
    high[j] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.high_masks(j))));
  }
  while (end - p >= static_cast<ptrdiff_t>(32 + kWidth - 1)) {
    __m256i buckets = _mm256_set1_epi8(-1);
    for (size_t j = 0; j < kWidth; ++j) {
      __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + j));
      __m256i lo = _mm256_shuffle_epi8(low[j], _mm256_and_si256(v, nibble));
      __m256i hi = _mm256_shuffle_epi8(high[j], _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
      buckets = _mm256_and_si256(buckets, _mm256_and_si256(lo, hi));
    }
    unsigned empty = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(buckets, _mm256_setzero_si256())));
    unsigned hits = ~empty;
    if (hits) return p + __builtin_ctz(hits);
    p += 32;
  }
  return find_ssse3<kWidth>(t, p, end);
}
#endif
}  // namespace

}  // namespace zv::aho_corasick
