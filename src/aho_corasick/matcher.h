// "Does this text contain any of these literals?" answered in one pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "result.h"

namespace zv::aho_corasick {

class Matcher {
 public:
  // Builds a matcher over the patterns (byte strings, UTF-8 from JavaScript).
  // Empty patterns and duplicates are allowed. Fails with a reason text when
  // the set is too large for the automaton's identifiers.
  static Result<std::unique_ptr<Matcher>, std::string> build(std::span<const std::string_view> patterns);

  virtual ~Matcher() = default;
  // Standard semantics, exact bytes, unanchored: true as soon as any pattern
  // occurrence ends in the text.
  virtual bool is_match(const uint8_t* text, size_t len) const = 0;
};

}  // namespace zv::aho_corasick
