#include "aho_corasick/byte_scan.h"

#include <cstring>

#include "aho_corasick/simd/byte_scan_forms.h"

namespace zv::aho_corasick {

ByteScan::ByteScan(const uint8_t* needles, int count, SimdLevel level) : count_(count), find_(&find_bytes_scalar) {
  for (int i = 0; i < 3; ++i) needles_[i] = needles[i < count ? i : 0];
  if (level == SimdLevel::kScalar) return;
  if (count == 1) {
    find_ = &find_one_byte;  // the C library's memchr is already vectorised
    return;
  }
  switch (level) {
#if defined(__x86_64__)
    case SimdLevel::kAvx2: find_ = &find_bytes_avx2; break;
    case SimdLevel::kSsse3: find_ = &find_bytes_sse2; break;
#endif
#if defined(__aarch64__)
    case SimdLevel::kNeon: find_ = &find_bytes_neon; break;
#endif
    default: break;  // a level of another processor never reaches here
  }
}

const uint8_t* find_one_byte(const ByteScan& scan, const uint8_t* p, const uint8_t* end) {
  const void* hit = std::memchr(p, scan.needles()[0], static_cast<size_t>(end - p));
  return hit ? static_cast<const uint8_t*>(hit) : end;
}

const uint8_t* find_bytes_scalar(const ByteScan& scan, const uint8_t* p, const uint8_t* end) {
  const uint8_t a = scan.needles()[0], b = scan.needles()[1], c = scan.needles()[2];
  for (; p < end; ++p) {
    if (*p == a || *p == b || *p == c) return p;
  }
  return end;
}

}  // namespace zv::aho_corasick
