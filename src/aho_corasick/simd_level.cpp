#include "aho_corasick/simd_level.h"

namespace zv::aho_corasick {
namespace {
SimdLevel best_supported() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return SimdLevel::kAvx2;
  if (__builtin_cpu_supports("ssse3")) return SimdLevel::kSsse3;
#endif
  return SimdLevel::kScalar;
}
}  // namespace

SimdLevel choose_simd_level(BuildOptions::Simd requested) {
  SimdLevel best = best_supported();
  SimdLevel wanted = best;
  switch (requested) {
    case BuildOptions::Simd::kAuto: wanted = best; break;
    case BuildOptions::Simd::kScalar: wanted = SimdLevel::kScalar; break;
    case BuildOptions::Simd::kSsse3: wanted = SimdLevel::kSsse3; break;
    case BuildOptions::Simd::kAvx2: wanted = SimdLevel::kAvx2; break;
  }
  return static_cast<int>(wanted) <= static_cast<int>(best) ? wanted : best;
}

const char* simd_level_name(SimdLevel level) {
  switch (level) {
    case SimdLevel::kScalar: return "scalar";
    case SimdLevel::kSsse3: return "ssse3";
    case SimdLevel::kAvx2: return "avx2";
  }
  return "scalar";
}

}  // namespace zv::aho_corasick
