// Teddy's SSSE3 and AVX2 forms (x86-64 only, chosen at run time): pshufb
// does 16 or 32 nibble lookups at once.
// What Teddy computes, and how its form is chosen: src/aho_corasick/DESIGN.md,
// section "Prefilters" (Teddy; Vector code).
#if defined(__x86_64__)

#include <immintrin.h>

#include "aho_corasick/simd/teddy_forms.h"

// The vector types only cross functions compiled for the same target.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zv::aho_corasick {
namespace {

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
  return teddy_find_scalar(t, p, end);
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

}  // namespace

Teddy::FindFn teddy_find_ssse3(size_t width) {
  return width == 1 ? &find_ssse3<1> : width == 2 ? &find_ssse3<2> : width == 3 ? &find_ssse3<3> : &find_ssse3<4>;
}

Teddy::FindFn teddy_find_avx2(size_t width) {
  return width == 1 ? &find_avx2<1> : width == 2 ? &find_avx2<2> : width == 3 ? &find_avx2<3> : &find_avx2<4>;
}

}  // namespace zv::aho_corasick

#endif  // __x86_64__
