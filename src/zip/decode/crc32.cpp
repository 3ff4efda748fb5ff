// The selection point for the CRC-32: which form the processor runs, decided
// once, and the composition of the folding kernels with a tail form for the
// bytes beyond the last whole 16-byte block (and inputs under 64 bytes).
#include "zip/decode/crc32.h"

#include <zlib.h>

#include "zip/decode/crc32_forms.h"

#if defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace zv::zip {
namespace {

constexpr size_t kFoldMinimum = 64;

using UpdateFn = uint32_t (*)(uint32_t, const uint8_t*, size_t);

uint32_t update_portable(uint32_t crc, const uint8_t* data, size_t len) {
  // zlib's length is 64-bit here (crc32_z), so no chunking is needed.
  return static_cast<uint32_t>(crc32_z(crc, data, len));
}

// The carry-less folds take whole 16-byte blocks; the rest goes to the
// form's own byte-wise tail.
template <uint32_t (*Fold)(uint32_t, const uint8_t*, size_t), uint32_t (*Tail)(uint32_t, const uint8_t*, size_t)>
uint32_t update_folded(uint32_t crc, const uint8_t* data, size_t len) {
  if (len >= kFoldMinimum) {
    const size_t folded = len & ~size_t{15};
    crc = ~Fold(~crc, data, folded);
    data += folded;
    len -= folded;
  }
  return Tail(crc, data, len);
}

#if defined(__x86_64__)
uint32_t update_pclmul(uint32_t crc, const uint8_t* data, size_t len) {
  return update_folded<crc32_fold_pclmul, update_portable>(crc, data, len);
}
#endif

#if defined(__aarch64__)
uint32_t update_pmull(uint32_t crc, const uint8_t* data, size_t len) {
  return update_folded<crc32_fold_pmull, crc32_armv8>(crc, data, len);
}

// What the kernel says the processor has. Elsewhere than Linux nothing is
// detected yet, so the portable form runs.
struct ArmFeatures {
  bool crc32 = false;
  bool pmull = false;
};

ArmFeatures arm_features() {
  ArmFeatures features;
#if defined(__linux__)
  const unsigned long hwcap = getauxval(AT_HWCAP);
  features.crc32 = (hwcap & HWCAP_CRC32) != 0;
  features.pmull = (hwcap & HWCAP_PMULL) != 0;
#endif
  return features;
}
#endif

UpdateFn function_of(Crc32Form form) {
  switch (form) {
    case Crc32Form::kPortable: return &update_portable;
#if defined(__x86_64__)
    case Crc32Form::kPclmul: return &update_pclmul;
#endif
#if defined(__aarch64__)
    case Crc32Form::kArmCrc32: return &crc32_armv8;
    case Crc32Form::kArmPmull: return &update_pmull;
#endif
    default: return &update_portable;  // a form of another processor: never available
  }
}

}  // namespace

std::vector<Crc32Form> crc32_available_forms() {
  std::vector<Crc32Form> forms = {Crc32Form::kPortable};
#if defined(__x86_64__)
  if (cpu_has_pclmul()) forms.push_back(Crc32Form::kPclmul);
#endif
#if defined(__aarch64__)
  const ArmFeatures features = arm_features();
  if (features.crc32) forms.push_back(Crc32Form::kArmCrc32);
  // Folding leaves short inputs and the last bytes to the CRC32
  // instructions; every processor with PMULL we know of has them (ARMv8.1
  // makes them mandatory), so PMULL alone is not worth a form of its own.
  if (features.crc32 && features.pmull) forms.push_back(Crc32Form::kArmPmull);
#endif
  return forms;
}

uint32_t crc32_update_with(Crc32Form form, uint32_t crc, const uint8_t* data, size_t len) {
  return function_of(form)(crc, data, len);
}

const char* crc32_form_name(Crc32Form form) {
  switch (form) {
    case Crc32Form::kPortable: return "portable";
    case Crc32Form::kPclmul: return "pclmul";
    case Crc32Form::kArmCrc32: return "armv8-crc32";
    case Crc32Form::kArmPmull: return "pmull";
  }
  return "portable";
}

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t len) {
  static const UpdateFn chosen = function_of(crc32_available_forms().back());
  return chosen(crc, data, len);
}

}  // namespace zv::zip
