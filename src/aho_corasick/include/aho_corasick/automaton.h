// The search automaton: a transition table over byte classes for the
// shallow part of the trie, failure links for the rest.
//
// Table entries are premultiplied: a state's value is the offset of its row
// (row number × stride), so a step is one load, `next = table[state +
// class_of[byte]]`, with no multiply. The values are laid out as
//
//   0                      the match state (all match states, merged: the
//                          search stops there, so they need not differ);
//                          its row is all zeros, so it absorbs
//   stride                 the start state (the root)
//   2·stride … deep_base   the other states that have a row
//   deep_base + k          the k-th trie state past the rows ("deep" states),
//                          stepped through the trie's edges and failure links
//
// so "is this a plain table state" is one unsigned comparison. With rows for
// every live state this is a full DFA; with a cap it is a DFA over the
// breadth-first prefix of the trie (the states a typical text spends its time
// in) backed by the compact NFA below it; with one row it is the NFA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "aho_corasick/build_error.h"
#include "aho_corasick/trie.h"
#include "result.h"

namespace zv::aho_corasick {

class Automaton {
 public:
  // Rows for at most `max_rows` states besides the match row (at least 1: the
  // start state). Fails when the values would not fit in 32 bits.
  static Result<Automaton, BuildError> build(Trie trie, size_t max_rows);

  static constexpr uint32_t kMatch = 0;
  uint32_t start() const { return stride_; }
  uint32_t stride() const { return stride_; }
  uint32_t deep_base() const { return deep_base_; }
  size_t num_rows() const { return deep_base_ / stride_; }
  size_t num_classes() const { return stride_; }
  bool has_deep_states() const { return trie_.num_states() > first_deep_; }
  const uint32_t* table() const { return table_.data(); }
  const uint8_t* classes() const { return classes_; }

  uint32_t step(uint32_t state, uint8_t byte) const {
    if (state < deep_base_) return table_[state + classes_[byte]];
    return step_deep(state, byte);
  }
  // One step from a state past the rows.
  uint32_t step_deep(uint32_t state, uint8_t byte) const;

 private:
  explicit Automaton(Trie trie) : trie_(std::move(trie)) {}
  uint32_t value_of(StateId state) const {
    if (trie_.is_match(state)) return kMatch;
    if (state < first_deep_) return row_of_[state];
    return deep_base_ + (state - first_deep_);
  }

  Trie trie_;
  uint8_t classes_[256] = {};
  uint32_t stride_ = 1;
  uint32_t deep_base_ = 0;
  // Trie states below this number that are not matches have a row.
  StateId first_deep_ = 0;
  std::vector<uint32_t> row_of_;  // premultiplied row of each state < first_deep_
  std::vector<uint32_t> table_;
};

}  // namespace zv::aho_corasick
