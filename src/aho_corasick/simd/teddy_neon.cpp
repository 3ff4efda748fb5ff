// Teddy's NEON form (AArch64, where NEON is part of the base instruction
// set): tbl does the 16 nibble lookups that pshufb does on x86, and a byte
// shift gives the high nibbles without a mask.
// What Teddy computes, and how its form is chosen: src/aho_corasick/DESIGN.md,
// section "Prefilters" (Teddy; Vector code).
#if defined(__aarch64__)

#include <arm_neon.h>

#include "aho_corasick/simd/neon_mask.h"
#include "aho_corasick/simd/teddy_forms.h"

namespace zv::aho_corasick {
namespace {

template <size_t kWidth>
const uint8_t* find_neon(const Teddy& t, const uint8_t* p, const uint8_t* end) {
  const uint8x16_t nibble = vdupq_n_u8(0x0F);
  uint8x16_t low[kWidth], high[kWidth];
  for (size_t j = 0; j < kWidth; ++j) {
    low[j] = vld1q_u8(t.low_masks(j));
    high[j] = vld1q_u8(t.high_masks(j));
  }
  auto buckets_at = [&](const uint8_t* at) {
    uint8x16_t buckets = vdupq_n_u8(0xFF);
    for (size_t j = 0; j < kWidth; ++j) {
      const uint8x16_t v = vld1q_u8(at + j);
      const uint8x16_t lo = vqtbl1q_u8(low[j], vandq_u8(v, nibble));
      const uint8x16_t hi = vqtbl1q_u8(high[j], vshrq_n_u8(v, 4));
      buckets = vandq_u8(buckets, vandq_u8(lo, hi));
    }
    return buckets;
  };
  // Loads at p + j for j < kWidth must stay inside the text. Two vectors a
  // turn, one horizontal test for both.
  while (end - p >= static_cast<ptrdiff_t>(32 + kWidth - 1)) {
    const uint8x16_t b0 = buckets_at(p), b1 = buckets_at(p + 16);
    if (vmaxvq_u8(vorrq_u8(b0, b1)) != 0) {
      const uint64_t m0 = neon_nibble_mask(vtstq_u8(b0, b0));
      if (m0) return p + neon_first_set(m0);
      return p + 16 + neon_first_set(neon_nibble_mask(vtstq_u8(b1, b1)));
    }
    p += 32;
  }
  if (end - p >= static_cast<ptrdiff_t>(16 + kWidth - 1)) {
    const uint8x16_t b = buckets_at(p);
    const uint64_t m = neon_nibble_mask(vtstq_u8(b, b));
    if (m) return p + neon_first_set(m);
    p += 16;
  }
  return teddy_find_scalar(t, p, end);
}

}  // namespace

Teddy::FindFn teddy_find_neon(size_t width) {
  return width == 1 ? &find_neon<1> : width == 2 ? &find_neon<2> : width == 3 ? &find_neon<3> : &find_neon<4>;
}

}  // namespace zv::aho_corasick

#endif  // __aarch64__
