// CRC-32 by folding with carry-less multiplication on AArch64 (PMULL), the
// same folds, constants and Barrett reduction as crc32_pclmul.cpp, which
// explains them: PMULL multiplies two 64-bit halves as PCLMULQDQ does, so
// each step carries over one for one. AArch64 only; crc32.cpp runs it where
// the kernel reports PMULL.
#if defined(__aarch64__)

#include <arm_neon.h>

#include "zip/decode/crc32_forms.h"

#if defined(__clang__)
#define ZV_PMULL_TARGET __attribute__((target("aes")))
#else
#define ZV_PMULL_TARGET __attribute__((target("+crypto")))
#endif

namespace zv::zip {
namespace {

inline uint64x2_t load(const uint8_t* at) { return vreinterpretq_u64_u8(vld1q_u8(at)); }

inline uint64x2_t pair(uint64_t low, uint64_t high) { return vcombine_u64(vcreate_u64(low), vcreate_u64(high)); }

ZV_PMULL_TARGET inline uint64x2_t clmul(uint64_t a, uint64_t b) {
  return vreinterpretq_u64_p128(vmull_p64(static_cast<poly64_t>(a), static_cast<poly64_t>(b)));
}

// Moves `lane` forward by the distance its constants stand for (each half
// multiplied by its own) and adds the data found there.
ZV_PMULL_TARGET inline uint64x2_t fold(uint64x2_t lane, uint64x2_t constants, uint64x2_t next) {
  const uint64x2_t low = clmul(vgetq_lane_u64(lane, 0), vgetq_lane_u64(constants, 0));
  const uint64x2_t high =
      vreinterpretq_u64_p128(vmull_high_p64(vreinterpretq_p64_u64(lane), vreinterpretq_p64_u64(constants)));
  return veorq_u64(veorq_u64(low, high), next);
}

}  // namespace

// `crc` is the raw register (not inverted); len >= 64 and a multiple of 16.
ZV_PMULL_TARGET uint32_t crc32_fold_pmull(uint32_t crc, const uint8_t* p, size_t len) {
  const uint64x2_t fold_by_4 = pair(0x0154442bd4, 0x01c6e41596);
  const uint64x2_t fold_by_1 = pair(0x01751997d0, 0x00ccaa009e);
  const uint64_t fold_64 = 0x0163cd6124;
  const uint64_t barrett_p = 0x01db710641;   // P(x), reflected
  const uint64_t barrett_mu = 0x01f7011641;  // floor(x^64 / P(x)), reflected
  constexpr uint64_t kLow32 = 0xFFFFFFFFu;

  uint64x2_t lane0 = veorq_u64(load(p), pair(crc, 0));
  uint64x2_t lane1 = load(p + 16);
  uint64x2_t lane2 = load(p + 32);
  uint64x2_t lane3 = load(p + 48);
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
  uint64x2_t lane = fold(lane0, fold_by_1, lane1);
  lane = fold(lane, fold_by_1, lane2);
  lane = fold(lane, fold_by_1, lane3);
  while (len >= 16) {
    lane = fold(lane, fold_by_1, load(p));
    p += 16;
    len -= 16;
  }

  // 128 bits to 64: the low half, multiplied by the 128-bit fold's second
  // constant, onto the high half.
  uint64x2_t x =
      veorq_u64(pair(vgetq_lane_u64(lane, 1), 0), clmul(vgetq_lane_u64(lane, 0), vgetq_lane_u64(fold_by_1, 1)));
  // 96 bits to 64: the low 32 bits times the residue, onto the rest shifted
  // down by 32.
  const uint64x2_t rest = vreinterpretq_u64_u8(vextq_u8(vreinterpretq_u8_u64(x), vdupq_n_u8(0), 4));
  x = veorq_u64(clmul(vgetq_lane_u64(x, 0) & kLow32, fold_64), rest);
  // Barrett reduction to the 32-bit remainder.
  uint64x2_t t = clmul(vgetq_lane_u64(x, 0) & kLow32, barrett_mu);
  t = clmul(vgetq_lane_u64(t, 0) & kLow32, barrett_p);
  return vgetq_lane_u32(vreinterpretq_u32_u64(veorq_u64(x, t)), 1);
}

}  // namespace zv::zip

#endif  // __aarch64__
