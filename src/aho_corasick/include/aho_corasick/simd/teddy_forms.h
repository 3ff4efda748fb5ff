// The forms of Teddy::find, one file per instruction set: teddy.cpp
// (portable), teddy_x86.cpp, teddy_neon.cpp. Each vector form exists only
// on its processor, specialised for the mask width, and finishes what its
// vectors cannot load with the portable one; the Teddy constructor is the
// one place that picks among them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aho_corasick/teddy.h"

namespace zv::aho_corasick {

const uint8_t* teddy_find_scalar(const Teddy& t, const uint8_t* p, const uint8_t* end);

// The form for masks of `width` (1 to Teddy::kMaxWidth) bytes.
#if defined(__x86_64__)
Teddy::FindFn teddy_find_ssse3(size_t width);
Teddy::FindFn teddy_find_avx2(size_t width);
#endif

#if defined(__aarch64__)
Teddy::FindFn teddy_find_neon(size_t width);
#endif

}  // namespace zv::aho_corasick
