// The forms of ByteScan::find, one file per instruction set: byte_scan.cpp
// (portable), byte_scan_x86.cpp, byte_scan_neon.cpp. Each vector form
// exists only on its processor and finishes short tails with the portable
// one; the ByteScan constructor is the one place that picks among them.
#pragma once

#include <cstdint>

#include "aho_corasick/byte_scan.h"

namespace zv::aho_corasick {

const uint8_t* find_bytes_scalar(const ByteScan& scan, const uint8_t* p, const uint8_t* end);
const uint8_t* find_one_byte(const ByteScan& scan, const uint8_t* p, const uint8_t* end);

#if defined(__x86_64__)
const uint8_t* find_bytes_sse2(const ByteScan& scan, const uint8_t* p, const uint8_t* end);
const uint8_t* find_bytes_avx2(const ByteScan& scan, const uint8_t* p, const uint8_t* end);
#endif

#if defined(__aarch64__)
const uint8_t* find_bytes_neon(const ByteScan& scan, const uint8_t* p, const uint8_t* end);
#endif

}  // namespace zv::aho_corasick
