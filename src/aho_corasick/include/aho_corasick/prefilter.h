// Skipping the text where no pattern can begin.
//
// The search runs a prefilter whenever the automaton is in its start state,
// i.e. when no partial match is alive. A prefilter returns the next position
// at or after the current one where a pattern *may* begin; every position it
// skips is one where none can, so the automaton, restarted at the returned
// position, gives exactly the answer it would have given from the skipped
// bytes. Three kinds, chosen by estimated cost against a plain scan:
//
//  - start bytes: the patterns begin with at most three distinct bytes;
//    a memchr-style scan finds the next of them.
//  - rare bytes: every pattern contains one of at most three bytes that are
//    rare in typical text. A pattern starting at q has one of them at
//    q + o with o <= max_offset, so when the next rare byte is at i, no
//    pattern starts before i - max_offset.
//  - teddy: up to 64 patterns, matched on their first one to four bytes by
//    nibble tables (see teddy.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "aho_corasick/byte_scan.h"
#include "aho_corasick/matcher.h"
#include "aho_corasick/pattern_set.h"
#include "aho_corasick/simd/simd_level.h"
#include "aho_corasick/teddy.h"

namespace zv::aho_corasick {

class Prefilter {
 public:
  enum class Kind { kNone, kStartBytes, kRareBytes, kTeddy };

  // Per-search state (lives on the caller's stack).
  struct Cursor {
    // The last rare byte found; no rare byte lies between the position it
    // was searched from and it.
    const uint8_t* rare_hit = nullptr;
  };

  // An automatic choice weighs the prefilters' estimated costs; a forced kind
  // is used when it applies to the set, otherwise there is none.
  static Prefilter choose(const PatternSet& patterns, BuildOptions::Prefilter requested, SimdLevel level);

  Kind kind() const { return kind_; }
  std::string describe() const;

  // The first position in [p, end) where a pattern may begin, or `end`.
  const uint8_t* next_candidate(const uint8_t* p, const uint8_t* end, Cursor& cursor) const {
    switch (kind_) {
      case Kind::kNone: return p;
      case Kind::kStartBytes: return scan_.find(p, end);
      case Kind::kTeddy: return teddy_.find(p, end);
      case Kind::kRareBytes: {
        if (cursor.rare_hit == nullptr || cursor.rare_hit < p) {
          cursor.rare_hit = scan_.find(p, end);
          if (cursor.rare_hit == end) return end;
        }
        size_t back = static_cast<size_t>(cursor.rare_hit - p);
        return back > rare_max_offset_ ? cursor.rare_hit - rare_max_offset_ : p;
      }
    }
    return p;
  }

 private:
  Kind kind_ = Kind::kNone;
  ByteScan scan_;
  size_t rare_max_offset_ = 0;
  Teddy teddy_;
  SimdLevel level_ = SimdLevel::kScalar;
};

}  // namespace zv::aho_corasick
