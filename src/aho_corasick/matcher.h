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

// Knobs for tests, fuzzing and benchmarks: they force one automaton form or
// one prefilter path so that each can be checked against the others. Every
// combination gives the same answers; the defaults choose from the set.
struct BuildOptions {
  enum class Form {
    kAuto,
    kFullDfa,    // a table row for every live state
    kCappedDfa,  // rows for the first `capped_rows` states, failure links below
    kNfa,        // a row for the start state only, failure links everywhere else
  };
  enum class Prefilter { kAuto, kNone, kStartBytes, kRareBytes, kTeddy };
  enum class Simd { kAuto, kScalar, kSsse3, kAvx2, kNeon };

  Form form = Form::kAuto;
  Prefilter prefilter = Prefilter::kAuto;
  Simd simd = Simd::kAuto;
  // Rows of the capped form (at least the start state's); 0 means the default.
  size_t capped_rows = 0;
  // Largest number of trie states accepted; 0 means the identifiers' limit.
  size_t max_states = 0;
  // Whether long texts may be split into interleaved scans.
  bool allow_interleave = true;
};

class Matcher {
 public:
  // Builds a matcher over the patterns (byte strings, UTF-8 from JavaScript).
  // Empty patterns and duplicates are allowed. Fails with a reason text when
  // the set is too large for the automaton's identifiers.
  static Result<std::unique_ptr<Matcher>, std::string> build(std::span<const std::string_view> patterns);
  static Result<std::unique_ptr<Matcher>, std::string> build(std::span<const std::string_view> patterns,
                                                             const BuildOptions& options);

  virtual ~Matcher() = default;
  // Standard semantics, exact bytes, unanchored: true as soon as any pattern
  // occurrence ends in the text.
  virtual bool is_match(const uint8_t* text, size_t len) const = 0;

  // The automaton form and prefilter in use, e.g. "dfa(rows=12,classes=5)+teddy-avx2",
  // for tests and benchmarks; a forced prefilter that does not apply to the
  // set shows up here as "none".
  virtual std::string describe() const = 0;
};

}  // namespace zv::aho_corasick
