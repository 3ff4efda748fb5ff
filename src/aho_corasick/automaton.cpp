#include "aho_corasick/automaton.h"

#include <algorithm>
#include <limits>

namespace zv::aho_corasick {

Result<Automaton, BuildError> Automaton::build(Trie trie, size_t max_rows) {
  Automaton automaton(std::move(trie));
  const Trie& t = automaton.trie_;

  // Bytes no pattern uses all behave alike (class 0); each used byte needs a
  // class of its own, since it labels an edge that the others do not.
  uint32_t num_classes = 1;
  for (int byte = 0; byte < 256; ++byte) {
    if (t.used_bytes()[byte]) automaton.classes_[byte] = static_cast<uint8_t>(num_classes++);
  }
  // 256 used bytes make 257 classes; the first used byte then shares class 0,
  // which only merges it with nothing (class 0 is empty in that case).
  if (num_classes > 256) {
    for (int byte = 0; byte < 256; ++byte) automaton.classes_[byte] = static_cast<uint8_t>(byte);
    num_classes = 256;
  }
  const uint32_t stride = num_classes;
  automaton.stride_ = stride;

  // Rows go to live states in breadth-first order until the cap. Failure
  // targets are shallower and live, so a state with a row has a failure
  // target with a row too.
  max_rows = std::max<size_t>(max_rows, 1);
  const size_t limit = std::numeric_limits<uint32_t>::max();
  size_t n = t.num_states();
  size_t rows = 1;  // the match row
  StateId state = 0;
  automaton.row_of_.reserve(std::min(n, max_rows));
  for (; state < n; ++state) {
    if (t.is_match(state)) {
      automaton.row_of_.push_back(kMatch);
      continue;
    }
    if (rows - 1 == max_rows) break;
    automaton.row_of_.push_back(static_cast<uint32_t>(rows * stride));
    ++rows;
  }
  automaton.first_deep_ = state;
  if (rows > limit / stride || rows * stride + (n - state) > limit) {
    return fail(BuildError::too_many_table_entries());
  }
  automaton.deep_base_ = static_cast<uint32_t>(rows * stride);

  std::vector<uint32_t>& table = automaton.table_;
  table.assign(rows * stride, kMatch);
  // Root row: its own children, everything else loops back to the root.
  uint32_t* root_row = &table[stride];
  std::fill(root_row, root_row + stride, automaton.start());
  for (StateId child = t.first_child(kRootState); child < t.end_child(kRootState); ++child) {
    root_row[automaton.classes_[t.label(child)]] = automaton.value_of(child);
  }
  for (StateId s = 1; s < automaton.first_deep_; ++s) {
    if (t.is_match(s)) continue;
    uint32_t* row = &table[automaton.row_of_[s]];
    const uint32_t* fail_row = &table[automaton.row_of_[t.fail(s)]];
    std::copy(fail_row, fail_row + stride, row);
    for (StateId child = t.first_child(s); child < t.end_child(s); ++child) {
      row[automaton.classes_[t.label(child)]] = automaton.value_of(child);
    }
  }
  return automaton;
}

uint32_t Automaton::step_deep(uint32_t value, uint8_t byte) const {
  StateId state = first_deep_ + (value - deep_base_);
  // Terminates: each failure link leads to a shallower state, and the root
  // (the shallowest) has a row.
  for (;;) {
    StateId child;
    if (trie_.find_child(state, byte, &child)) return value_of(child);
    state = trie_.fail(state);
    if (state < first_deep_) return table_[row_of_[state] + classes_[byte]];
  }
}

}  // namespace zv::aho_corasick
