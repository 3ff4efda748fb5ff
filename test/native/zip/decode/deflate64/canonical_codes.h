// The canonical codewords of a set of code lengths (RFC 1951 3.2.2), most
// significant bit first: what the Deflate64 tests write hand-made streams
// with and check the decoding tables against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv::zip::testing {

inline std::vector<uint32_t> canonical_codes(const std::vector<uint8_t>& lengths) {
  std::vector<uint32_t> count(16), next(16), codes(lengths.size());
  for (uint8_t length : lengths) ++count[length];
  count[0] = 0;
  uint32_t code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    if (lengths[symbol] != 0) codes[symbol] = next[lengths[symbol]]++;
  }
  return codes;
}

}  // namespace zv::zip::testing
