#include "aho_corasick/pattern_set.h"

#include <algorithm>

namespace zv::aho_corasick {

PatternSet reduce_patterns(std::span<const std::string_view> patterns) {
  PatternSet set;
  std::vector<std::string_view> sorted;
  sorted.reserve(patterns.size());
  for (std::string_view pattern : patterns) {
    if (pattern.empty()) {
      set.has_empty = true;
      continue;
    }
    sorted.push_back(pattern);
  }
  if (set.has_empty) return set;  // matches everything; the rest is moot
  // string_view compares as unsigned bytes (char_traits<char>::compare uses memcmp).
  std::sort(sorted.begin(), sorted.end());
  // In sorted order every string that extends a pattern P follows P directly,
  // before any string that does not, so comparing with the last kept pattern
  // finds all of them.
  set.kept.reserve(sorted.size());
  for (std::string_view pattern : sorted) {
    if (!set.kept.empty() && pattern.starts_with(set.kept.back())) continue;
    set.kept.push_back(pattern);
  }
  set.kept.shrink_to_fit();
  if (!set.kept.empty()) set.min_len = set.kept.front().size();
  for (std::string_view pattern : set.kept) {
    set.min_len = std::min(set.min_len, pattern.size());
    set.max_len = std::max(set.max_len, pattern.size());
    set.total_bytes += pattern.size();
  }
  return set;
}

}  // namespace zv::aho_corasick
