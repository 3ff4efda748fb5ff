// NEON has no movemask. A comparison result (0x00 or 0xFF per byte),
// narrowed by a 4-bit shift of its 16-bit lanes, gives a 64-bit word with
// four bits per byte in text order: its trailing zeros over four are the
// index of the first set byte.
#pragma once

#if defined(__aarch64__)

#include <arm_neon.h>

#include <cstdint>

namespace zv::aho_corasick {

inline uint64_t neon_nibble_mask(uint8x16_t bytes) {
  return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(bytes), 4)), 0);
}

// The index of the first set byte of a nonzero neon_nibble_mask.
inline unsigned neon_first_set(uint64_t mask) { return static_cast<unsigned>(__builtin_ctzll(mask)) >> 2; }

}  // namespace zv::aho_corasick

#endif  // __aarch64__
