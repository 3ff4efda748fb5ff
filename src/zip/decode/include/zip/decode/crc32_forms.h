// The ways crc32_update can compute the CRC-32, one file per instruction
// set: crc32.cpp (the portable form, zlib's, and the one place that picks a
// form, once per process), crc32_pclmul.cpp (x86-64), crc32_pmull.cpp and
// crc32_armv8.cpp (AArch64). Every form gives zlib's value; the tests and
// the fuzz target run each form the processor has against the portable one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv::zip {

enum class Crc32Form {
  kPortable,  // zlib's tables
  kPclmul,    // x86-64 PCLMULQDQ folding, zlib for the tail
  kArmCrc32,  // the ARMv8 CRC32 instructions, 8 bytes each
  kArmPmull,  // AArch64 PMULL folding, the CRC32 instructions for the tail
};

// The forms this processor runs, the portable one first, the one
// crc32_update uses last.
std::vector<Crc32Form> crc32_available_forms();
// crc32_update as `form` computes it; `form` must be available.
uint32_t crc32_update_with(Crc32Form form, uint32_t crc, const uint8_t* data, size_t len);
const char* crc32_form_name(Crc32Form form);

// The vector kernels. The folds take and return the raw register (the CRC
// not inverted), need len >= 64 and a multiple of 16, and exist only on their
// processor; the caller checks that the processor has the instructions.
#if defined(__x86_64__)
bool cpu_has_pclmul();
uint32_t crc32_fold_pclmul(uint32_t crc, const uint8_t* p, size_t len);
#endif
#if defined(__aarch64__)
uint32_t crc32_fold_pmull(uint32_t crc, const uint8_t* p, size_t len);
// Any length; the CRC as crc32_update takes and returns it.
uint32_t crc32_armv8(uint32_t crc, const uint8_t* p, size_t len);
#endif

}  // namespace zv::zip
