// The ZIP CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320), as zlib's
// crc32: pass 0 to start, feed the previous result to continue.
//
// Every byte an entry yields goes through it, so it is as fast as the CPU
// allows: carry-less multiplication (PCLMULQDQ on x86-64, PMULL on AArch64)
// or the ARMv8 CRC32 instructions where the processor has them, zlib's
// table-driven code elsewhere (crc32_forms.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv::zip {

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t len);

}  // namespace zv::zip
