// The one selection point of the matcher's vector code: src/aho_corasick/DESIGN.md,
// section "Prefilters" (Vector code).
#include "aho_corasick/simd/simd_level.h"

#include <algorithm>

namespace zv::aho_corasick {
namespace {
SimdLevel best_supported() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return SimdLevel::kAvx2;
  if (__builtin_cpu_supports("ssse3")) return SimdLevel::kSsse3;
#elif defined(__aarch64__)
  return SimdLevel::kNeon;
#endif
  return SimdLevel::kScalar;
}

bool supported(SimdLevel level) {
  switch (level) {
    case SimdLevel::kScalar: return true;
#if defined(__x86_64__)
    case SimdLevel::kSsse3: return __builtin_cpu_supports("ssse3");
    case SimdLevel::kAvx2: return __builtin_cpu_supports("avx2");
#elif defined(__aarch64__)
    case SimdLevel::kNeon: return true;
#endif
    default: return false;
  }
}
}  // namespace

SimdLevel choose_simd_level(BuildOptions::Simd requested) {
  const SimdLevel best = best_supported();
  SimdLevel wanted = best;
  switch (requested) {
    case BuildOptions::Simd::kAuto: wanted = best; break;
    case BuildOptions::Simd::kScalar: wanted = SimdLevel::kScalar; break;
    case BuildOptions::Simd::kSsse3: wanted = SimdLevel::kSsse3; break;
    case BuildOptions::Simd::kAvx2: wanted = SimdLevel::kAvx2; break;
    case BuildOptions::Simd::kNeon: wanted = SimdLevel::kNeon; break;
  }
  // On x86-64 a processor with AVX2 has SSSE3, so "the best it has" is the
  // best below an unsupported x86 level.
  return supported(wanted) ? wanted : best;
}

std::vector<BuildOptions::Simd> available_simd_options() {
  std::vector<BuildOptions::Simd> options;
  std::vector<SimdLevel> seen;
  for (BuildOptions::Simd option : {BuildOptions::Simd::kScalar, BuildOptions::Simd::kSsse3, BuildOptions::Simd::kAvx2,
                                    BuildOptions::Simd::kNeon}) {
    const SimdLevel level = choose_simd_level(option);
    if (std::find(seen.begin(), seen.end(), level) != seen.end()) continue;
    seen.push_back(level);
    options.push_back(option);
  }
  return options;
}

const char* simd_level_name(SimdLevel level) {
  switch (level) {
    case SimdLevel::kScalar: return "scalar";
    case SimdLevel::kSsse3: return "ssse3";
    case SimdLevel::kAvx2: return "avx2";
    case SimdLevel::kNeon: return "neon";
  }
  return "scalar";
}

}  // namespace zv::aho_corasick
