// ByteScan's NEON form (AArch64, where NEON is part of the base instruction
// set, so there is nothing to detect).
// What the start-bytes scan computes, and how its form is chosen: src/aho_corasick/DESIGN.md,
// section "Prefilters" (start bytes; Vector code).
#if defined(__aarch64__)

#include <arm_neon.h>

#include "aho_corasick/simd/byte_scan_forms.h"
#include "aho_corasick/simd/neon_mask.h"

namespace zv::aho_corasick {

const uint8_t* find_bytes_neon(const ByteScan& scan, const uint8_t* p, const uint8_t* end) {
  const uint8x16_t a = vdupq_n_u8(scan.needles()[0]);
  const uint8x16_t b = vdupq_n_u8(scan.needles()[1]);
  const uint8x16_t c = vdupq_n_u8(scan.needles()[2]);
  auto hits = [&](const uint8_t* at) {
    const uint8x16_t v = vld1q_u8(at);
    return vorrq_u8(vorrq_u8(vceqq_u8(v, a), vceqq_u8(v, b)), vceqq_u8(v, c));
  };
  // Two vectors a turn, one horizontal test for both.
  while (end - p >= 32) {
    const uint8x16_t h0 = hits(p), h1 = hits(p + 16);
    if (vmaxvq_u8(vorrq_u8(h0, h1)) != 0) {
      const uint64_t m0 = neon_nibble_mask(h0);
      if (m0) return p + neon_first_set(m0);
      return p + 16 + neon_first_set(neon_nibble_mask(h1));
    }
    p += 32;
  }
  if (end - p >= 16) {
    const uint64_t m = neon_nibble_mask(hits(p));
    if (m) return p + neon_first_set(m);
    p += 16;
  }
  return find_bytes_scalar(scan, p, end);
}

}  // namespace zv::aho_corasick

#endif  // __aarch64__
