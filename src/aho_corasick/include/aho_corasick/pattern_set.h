// The pattern list reduced to what can change an answer.
//
// The search stops at the first match, so a pattern that has another pattern
// as a prefix can never end a match first: wherever it occurs, its prefix
// occurred earlier. Dropping such patterns (and duplicates) leaves a sorted,
// prefix-free list, whose trie has match states only at leaves.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace zv::aho_corasick {

struct PatternSet {
  // Sorted bytewise, no element a prefix of another, none empty.
  std::vector<std::string_view> kept;
  // The input held an empty pattern: every text matches.
  bool has_empty = false;
  size_t min_len = 0;
  size_t max_len = 0;
  size_t total_bytes = 0;  // over `kept`
};

// The views point into the caller's patterns, which must outlive the result.
PatternSet reduce_patterns(std::span<const std::string_view> patterns);

}  // namespace zv::aho_corasick
