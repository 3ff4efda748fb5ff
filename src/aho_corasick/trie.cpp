#include "aho_corasick/trie.h"

namespace zv::aho_corasick {
namespace {
// Patterns kept[lo, hi) share the first `depth` bytes: they all pass through
// the same state at that depth.
struct PatternRange {
  uint32_t lo;
  uint32_t hi;
};
}  // namespace

Result<Trie, BuildError> Trie::build(const PatternSet& patterns, size_t max_states) {
  // A prefix-free set needs at most one state per pattern byte plus the root;
  // checking that bound first keeps every later count inside StateId.
  if (patterns.total_bytes >= max_states || patterns.kept.size() >= max_states) {
    return zv::fail(BuildError::too_many_states(patterns.total_bytes, max_states));
  }
  const std::vector<std::string_view>& kept = patterns.kept;
  Trie trie;
  size_t capacity = patterns.total_bytes + 1;
  trie.first_child_.reserve(capacity + 1);
  trie.labels_.reserve(capacity);
  trie.match_.reserve(capacity);
  trie.labels_.push_back(0);
  trie.match_.push_back(0);

  std::vector<PatternRange> level;
  std::vector<PatternRange> next_level;
  if (!kept.empty())
    level.push_back({0, static_cast<uint32_t>(kept.size())});
  else
    trie.first_child_.push_back(1);  // the root alone, without children
  size_t depth = 0;
  while (!level.empty()) {
    next_level.clear();
    for (const PatternRange& node : level) {
      trie.first_child_.push_back(static_cast<StateId>(trie.labels_.size()));
      // Prefix-free: a pattern ending here is the node's only pattern.
      if (node.hi - node.lo == 1 && kept[node.lo].size() == depth) {
        trie.match_[trie.first_child_.size() - 1] = 1;
        continue;
      }
      uint32_t i = node.lo;
      while (i < node.hi) {
        uint8_t byte = static_cast<uint8_t>(kept[i][depth]);
        uint32_t j = i + 1;
        while (j < node.hi && static_cast<uint8_t>(kept[j][depth]) == byte) ++j;
        next_level.push_back({i, j});
        trie.labels_.push_back(byte);
        trie.match_.push_back(0);
        trie.used_bytes_[byte] = true;
        i = j;
      }
    }
    level.swap(next_level);
    ++depth;
  }
  trie.first_child_.push_back(static_cast<StateId>(trie.labels_.size()));
  trie.link_failures();
  return trie;
}

void Trie::link_failures() {
  size_t n = num_states();
  fail_.assign(n, kRootState);
  // Parents are visited in breadth-first order, so a child's failure target
  // (shallower than the child) already has its own link and match flag.
  for (StateId parent = 0; parent < n; ++parent) {
    for (StateId child = first_child_[parent]; child < first_child_[parent + 1]; ++child) {
      if (match_[parent]) {
        match_[child] = 1;  // never reached: the search has stopped above it
        continue;
      }
      if (parent == kRootState) continue;  // depth-one states fail to the root
      uint8_t byte = labels_[child];
      StateId candidate = fail_[parent];
      StateId target = kRootState;
      // Terminates: every failure link leads to a strictly shallower state,
      // and the root's own lookup ends the loop.
      for (;;) {
        if (find_child(candidate, byte, &target)) break;
        if (candidate == kRootState) {
          target = kRootState;
          break;
        }
        candidate = fail_[candidate];
      }
      fail_[child] = target;
      if (match_[target]) match_[child] = 1;
    }
  }
}

}  // namespace zv::aho_corasick
