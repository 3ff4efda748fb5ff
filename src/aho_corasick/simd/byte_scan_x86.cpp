// ByteScan's SSE2 and AVX2 forms (x86-64 only; AVX2 chosen at run time).
// What the start-bytes scan computes, and how its form is chosen: src/aho_corasick/DESIGN.md,
// section "Prefilters" (start bytes; Vector code).
#if defined(__x86_64__)

#include <immintrin.h>

#include "aho_corasick/simd/byte_scan_forms.h"

// The vector types only cross functions compiled for the same target.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zv::aho_corasick {

const uint8_t* find_bytes_sse2(const ByteScan& scan, const uint8_t* p, const uint8_t* end) {
  const __m128i a = _mm_set1_epi8(static_cast<char>(scan.needles()[0]));
  const __m128i b = _mm_set1_epi8(static_cast<char>(scan.needles()[1]));
  const __m128i c = _mm_set1_epi8(static_cast<char>(scan.needles()[2]));
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i eq = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b)), _mm_cmpeq_epi8(v, c));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(eq));
    if (mask) return p + __builtin_ctz(mask);
    p += 16;
  }
  return find_bytes_scalar(scan, p, end);
}

__attribute__((target("avx2"))) const uint8_t* find_bytes_avx2(const ByteScan& scan, const uint8_t* p,
                                                               const uint8_t* end) {
  const __m256i a = _mm256_set1_epi8(static_cast<char>(scan.needles()[0]));
  const __m256i b = _mm256_set1_epi8(static_cast<char>(scan.needles()[1]));
  const __m256i c = _mm256_set1_epi8(static_cast<char>(scan.needles()[2]));
#define ZV_HITS(at)                                                                                                \
  _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), a),  \
                                  _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), b)), \
                  _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), c))
  while (end - p >= 64) {
    __m256i h0 = ZV_HITS(p), h1 = ZV_HITS(p + 32);
    if (!_mm256_testz_si256(_mm256_or_si256(h0, h1), _mm256_or_si256(h0, h1))) {
      unsigned m0 = static_cast<unsigned>(_mm256_movemask_epi8(h0));
      if (m0) return p + __builtin_ctz(m0);
      return p + 32 + __builtin_ctz(static_cast<unsigned>(_mm256_movemask_epi8(h1)));
    }
    p += 64;
  }
  while (end - p >= 32) {
    unsigned m = static_cast<unsigned>(_mm256_movemask_epi8(ZV_HITS(p)));
    if (m) return p + __builtin_ctz(m);
    p += 32;
  }
#undef ZV_HITS
  return find_bytes_scalar(scan, p, end);
}

}  // namespace zv::aho_corasick

#endif  // __x86_64__
