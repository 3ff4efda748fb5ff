// Which vector instructions the scans may use: the one place that decides,
// once per build, for the prefilters' byte scans and Teddy alike.
#pragma once

#include <vector>

#include "aho_corasick/matcher.h"

namespace zv::aho_corasick {

// kSsse3 and kAvx2 exist on x86-64, kNeon on AArch64 (where it is part of
// the base instruction set); kScalar, the portable code, everywhere.
enum class SimdLevel { kScalar, kSsse3, kAvx2, kNeon };

// The best level this processor supports, or the forced one if it supports
// that. A forced level the processor lacks gives the best it has: below the
// forced one on x86-64 (AVX2 without the hardware is SSSE3), NEON on
// AArch64 for an x86 level and the other way round.
SimdLevel choose_simd_level(BuildOptions::Simd requested);
const char* simd_level_name(SimdLevel level);

// Every level this processor runs, each as the option that forces it, the
// portable one first: what the differential tests and the fuzz target put
// side by side.
std::vector<BuildOptions::Simd> available_simd_options();

}  // namespace zv::aho_corasick
