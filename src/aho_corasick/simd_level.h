// Which vector instructions the scans may use, decided once per build.
#pragma once

#include "aho_corasick/matcher.h"

namespace zv::aho_corasick {

enum class SimdLevel { kScalar, kSsse3, kAvx2 };

// The best level this processor supports, or the forced one if it supports
// that (a forced level the processor lacks falls back to the best below it).
SimdLevel choose_simd_level(BuildOptions::Simd requested);
const char* simd_level_name(SimdLevel level);

}  // namespace zv::aho_corasick
