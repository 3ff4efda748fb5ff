// Text for entries that must compress well yet differ from one another:
// numbered lines that carry the seed and a number that does not repeat
// within a few thousand lines.
#pragma once

#include <cstddef>
#include <string>

namespace zv::test_support {

// `bytes` bytes of lines "entry SEED line N M\n", cut at the end.
inline std::string text(size_t seed, size_t bytes) {
  std::string out;
  for (size_t line = 0; out.size() < bytes; ++line) {
    out += "entry " + std::to_string(seed) + " line " + std::to_string(line) + " " +
           std::to_string((line * 7919) % 104729) + "\n";
  }
  out.resize(bytes);
  return out;
}

}  // namespace zv::test_support
