// Every CRC-32 form this processor runs (the folding ones, the ARMv8 CRC32
// instructions) against zlib's, at every length and alignment around the
// folding thresholds, and continued across arbitrary splits.
#include "zip/decode/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zip/decode/crc32_forms.h"

namespace zv::zip {
namespace {

std::vector<uint8_t> pseudo_random(size_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = 0x9e3779b9;
  for (auto& byte : bytes) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    byte = static_cast<uint8_t>(state);
  }
  return bytes;
}

uint32_t zlib_crc(uint32_t crc, const uint8_t* data, size_t len) {
  return static_cast<uint32_t>(crc32_z(crc, data, len));
}

TEST(ZipCrc32, MatchesZlibAtEveryLengthAndOffset) {
  const std::vector<uint8_t> bytes = pseudo_random(4096 + 64);
  for (Crc32Form form : crc32_available_forms()) {
    for (size_t offset = 0; offset < 17; ++offset) {
      for (size_t len = 0; len <= 400; ++len) {
        ASSERT_EQ(crc32_update_with(form, 0, bytes.data() + offset, len), zlib_crc(0, bytes.data() + offset, len))
            << crc32_form_name(form) << " offset " << offset << " length " << len;
      }
    }
    for (size_t len : {size_t{4095}, size_t{4096}, size_t{4096 + 63}}) {
      EXPECT_EQ(crc32_update_with(form, 0, bytes.data(), len), zlib_crc(0, bytes.data(), len)) << crc32_form_name(form);
    }
  }
}

TEST(ZipCrc32, ContinuesAcrossSplits) {
  const std::vector<uint8_t> bytes = pseudo_random(1 << 20);
  const uint32_t whole = zlib_crc(0, bytes.data(), bytes.size());
  EXPECT_EQ(crc32_update(0, bytes.data(), bytes.size()), whole);
  for (Crc32Form form : crc32_available_forms()) {
    for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{100}, size_t{8192}, size_t{65537}}) {
      uint32_t crc = 0;
      for (size_t at = 0; at < bytes.size(); at += piece) {
        crc = crc32_update_with(form, crc, bytes.data() + at, std::min(piece, bytes.size() - at));
      }
      EXPECT_EQ(crc, whole) << crc32_form_name(form) << " in pieces of " << piece;
    }
  }
}

TEST(ZipCrc32, KnownValues) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  const std::vector<uint8_t> zeros(1000, 0);
  const std::vector<uint8_t> ones(1000, 0xFF);
  for (Crc32Form form : crc32_available_forms()) {
    EXPECT_EQ(crc32_update_with(form, 0, check, sizeof check), 0xCBF43926u)  // the CRC-32 check value
        << crc32_form_name(form);
    EXPECT_EQ(crc32_update_with(form, 0, zeros.data(), zeros.size()), zlib_crc(0, zeros.data(), zeros.size()))
        << crc32_form_name(form);
    EXPECT_EQ(crc32_update_with(form, 0, ones.data(), ones.size()), zlib_crc(0, ones.data(), ones.size()))
        << crc32_form_name(form);
  }
  EXPECT_EQ(crc32_update(0, check, sizeof check), 0xCBF43926u);
}

TEST(ZipCrc32, FormsOfThisProcessor) {
  const std::vector<Crc32Form> forms = crc32_available_forms();
  ASSERT_FALSE(forms.empty());
  EXPECT_EQ(forms.front(), Crc32Form::kPortable);
  std::string names;
  for (Crc32Form form : forms) names += std::string(" ") + crc32_form_name(form);
  std::printf("CRC-32 forms on this processor:%s\n", names.c_str());
#if defined(__x86_64__)
  // Every x86-64 processor of the last fifteen years has it; a failed
  // detection would leave the folding code untested.
  EXPECT_EQ(forms.back(), Crc32Form::kPclmul);
#endif
}

}  // namespace
}  // namespace zv::zip
