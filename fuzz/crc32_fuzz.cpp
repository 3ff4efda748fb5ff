// Differential fuzzing of the CRC-32 forms: every form this processor runs
// against zlib's, over the whole input and continued across cuts. The first
// two input bytes choose the cut points (a piece length and an offset that
// misaligns the data); the rest is the data.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "zip/decode/crc32.h"
#include "zip/decode/crc32_forms.h"

using zv::zip::Crc32Form;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = 1 + data[0] * 3;  // 1 to 766: across the 16- and 64-byte steps
  const size_t skew = data[1] % 16;
  // A copy at a chosen misalignment, so the loads meet every offset.
  std::vector<uint8_t> buffer(skew + size - 2);
  std::copy(data + 2, data + size, buffer.begin() + static_cast<ptrdiff_t>(skew));
  const uint8_t* bytes = buffer.data() + skew;
  const size_t len = size - 2;

  const uint32_t expected = static_cast<uint32_t>(crc32_z(0, bytes, len));
  if (zv::zip::crc32_update(0, bytes, len) != expected) std::abort();
  for (Crc32Form form : zv::zip::crc32_available_forms()) {
    if (zv::zip::crc32_update_with(form, 0, bytes, len) != expected) {
      std::fprintf(stderr, "%s: whole input of %zu bytes\n", zv::zip::crc32_form_name(form), len);
      std::abort();
    }
    uint32_t crc = 0;
    for (size_t at = 0; at < len; at += piece) {
      crc = zv::zip::crc32_update_with(form, crc, bytes + at, std::min(piece, len - at));
    }
    if (crc != expected) {
      std::fprintf(stderr, "%s: %zu bytes in pieces of %zu\n", zv::zip::crc32_form_name(form), len, piece);
      std::abort();
    }
  }
  return 0;
}
