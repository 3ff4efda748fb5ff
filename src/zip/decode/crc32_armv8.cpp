// CRC-32 with the ARMv8 CRC32 instructions (the ZIP polynomial, not the
// CRC32C ones), 8 bytes per instruction, the loop unrolled by four.
// AArch64 only; crc32.cpp runs it where the kernel reports CRC32.
#if defined(__aarch64__)

#include <cstring>

#include "zip/decode/crc32_forms.h"

// GCC's <arm_acle.h> offers the intrinsics to a function compiled for +crc;
// clang's only to a whole file built for it, so its builtins are used.
#if defined(__clang__)
#define ZV_CRC_TARGET __attribute__((target("crc")))
#define ZV_CRC32B __builtin_arm_crc32b
#define ZV_CRC32H __builtin_arm_crc32h
#define ZV_CRC32W __builtin_arm_crc32w
#define ZV_CRC32D __builtin_arm_crc32d
#else
#include <arm_acle.h>
#define ZV_CRC_TARGET __attribute__((target("+crc")))
#define ZV_CRC32B __crc32b
#define ZV_CRC32H __crc32h
#define ZV_CRC32W __crc32w
#define ZV_CRC32D __crc32d
#endif

namespace zv::zip {
namespace {
template <typename T>
T load(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);  // little-endian: the bytes in order
  return value;
}
}  // namespace

ZV_CRC_TARGET uint32_t crc32_armv8(uint32_t crc, const uint8_t* p, size_t len) {
  crc = ~crc;
  while (len >= 32) {
    crc = ZV_CRC32D(crc, load<uint64_t>(p));
    crc = ZV_CRC32D(crc, load<uint64_t>(p + 8));
    crc = ZV_CRC32D(crc, load<uint64_t>(p + 16));
    crc = ZV_CRC32D(crc, load<uint64_t>(p + 24));
    p += 32;
    len -= 32;
  }
  while (len >= 8) {
    crc = ZV_CRC32D(crc, load<uint64_t>(p));
    p += 8;
    len -= 8;
  }
  if (len >= 4) {
    crc = ZV_CRC32W(crc, load<uint32_t>(p));
    p += 4;
    len -= 4;
  }
  if (len >= 2) {
    crc = ZV_CRC32H(crc, load<uint16_t>(p));
    p += 2;
    len -= 2;
  }
  if (len) crc = ZV_CRC32B(crc, *p);
  return ~crc;
}

}  // namespace zv::zip

#endif  // __aarch64__
