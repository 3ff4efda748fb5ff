// "Does this text contain any of these literals?" answered in one pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aho_corasick/build_error.h"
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

// Where occurrences can end, for a search that must know where they are.
// Let F(L) be the end of the earliest-ending occurrence lying wholly in
// [L, len). After collect_end_bounds, for every L in [0, len) the smallest
// entry of `ends` above L is at most F(L), and when there is none, no
// occurrence lies in [L, len). The entries are real ends of occurrences
// found by restarting at each one; `pieces` is working space.
struct EndBounds {
  std::vector<uint32_t> ends;
  std::array<std::vector<uint32_t>, 8> pieces;
};

class Matcher {
 public:
  // Builds a matcher over the patterns (byte strings, UTF-8 from JavaScript).
  // Empty patterns and duplicates are allowed. Fails when the set is too
  // large for the automaton's identifiers, or its tables for the memory.
  static Result<std::unique_ptr<Matcher>, BuildError> build(std::span<const std::string_view> patterns);
  static Result<std::unique_ptr<Matcher>, BuildError> build(std::span<const std::string_view> patterns,
                                                            const BuildOptions& options);

  virtual ~Matcher() = default;
  // Standard semantics, exact bytes, unanchored: true as soon as any pattern
  // occurrence ends in the text.
  virtual bool is_match(const uint8_t* text, size_t len) const = 0;

  // See EndBounds; `len` below 2^32. Not for a set holding the empty pattern
  // (it ends everywhere, and no bound lies above L).
  virtual void collect_end_bounds(const uint8_t* text, size_t len, EndBounds& out) const = 0;
  // Whether is_match skips most of a text with a prefilter, far faster than
  // collect_end_bounds steps through it.
  virtual bool skips_ahead() const = 0;

  // The automaton form and prefilter in use, e.g. "dfa(rows=12,classes=5)+teddy-avx2",
  // for tests and benchmarks; a forced prefilter that does not apply to the
  // set shows up here as "none".
  virtual std::string describe() const = 0;
};

}  // namespace zv::aho_corasick
