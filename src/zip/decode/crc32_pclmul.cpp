// CRC-32 by folding with carry-less multiplication, after Gopal et al.,
// "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ Instruction"
// (Intel, 2009), in the bit-reflected form that the ZIP CRC uses.
//
// Four 128-bit lanes are folded forward 64 bytes at a time, then folded into
// one lane, 16 bytes at a time over what is left, reduced to 64 and then 32
// bits (Barrett reduction). The constants are x^k mod P(x) for the distances
// the folds span, bit-reflected, as the paper's appendix derives them for
// P(x) = 0x104C11DB7. The bytes beyond the last whole 16-byte block, and
// inputs under 64 bytes, go to zlib (crc32.cpp). x86-64 only, chosen at run
// time.
#if defined(__x86_64__)

#include <immintrin.h>

#include "zip/decode/crc32_forms.h"

namespace zv::zip {
namespace {

#define ZV_CRC_TARGET __attribute__((target("pclmul,sse4.1")))

ZV_CRC_TARGET inline __m128i load(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// Moves `lane` forward by the distance its constants stand for (each half
// multiplied by its own) and adds the data found there.
ZV_CRC_TARGET inline __m128i fold(__m128i lane, __m128i constants, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

}  // namespace

// `crc` is the raw register (not inverted); len >= 64 and a multiple of 16.
ZV_CRC_TARGET uint32_t crc32_fold_pclmul(uint32_t crc, const uint8_t* p, size_t len) {
  // Residues x^k mod P for the two halves of a lane: fold it 512 bits forward.
  const __m128i fold_by_4 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  // The same for a fold of 128 bits.
  const __m128i fold_by_1 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  // The residue that folds 96 bits into 64.
  const __m128i fold_64 = _mm_set_epi64x(0, 0x0163cd6124);
  // P(x) and mu = floor(x^64 / P(x)), both reflected, for Barrett reduction.
  const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32_mask = _mm_setr_epi32(~0, 0, ~0, 0);

  __m128i lane0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i lane1 = load(p + 16);
  __m128i lane2 = load(p + 32);
  __m128i lane3 = load(p + 48);
  p += 64;
  len -= 64;
  while (len >= 64) {
    lane0 = fold(lane0, fold_by_4, load(p));
    lane1 = fold(lane1, fold_by_4, load(p + 16));
    lane2 = fold(lane2, fold_by_4, load(p + 32));
    lane3 = fold(lane3, fold_by_4, load(p + 48));
    p += 64;
    len -= 64;
  }
  __m128i lane = fold(lane0, fold_by_1, lane1);
  lane = fold(lane, fold_by_1, lane2);
  lane = fold(lane, fold_by_1, lane3);
  while (len >= 16) {
    lane = fold(lane, fold_by_1, load(p));
    p += 16;
    len -= 16;
  }

  // 128 bits to 64: the low half, multiplied by the 128-bit fold's second
  // constant, onto the high half.
  __m128i x = _mm_xor_si128(_mm_srli_si128(lane, 8), _mm_clmulepi64_si128(lane, fold_by_1, 0x10));
  // 96 bits to 64.
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32_mask), fold_64, 0x00), _mm_srli_si128(x, 4));
  // Barrett reduction to the 32-bit remainder.
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32_mask), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32_mask), barrett, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

bool cpu_has_pclmul() {
  static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return supported;
}

}  // namespace zv::zip

#endif  // __x86_64__
