// The trie of a prefix-free pattern set, numbered breadth-first, with
// Aho–Corasick failure links.
//
// Breadth-first numbering gives two properties the rest relies on: the
// children of a state have consecutive numbers (so one array of "first
// child" offsets describes every edge list, with the labels beside them in
// ascending byte order), and a state's failure target, being shallower, always
// has a smaller number than the state itself.
//
// A state is a match state when a pattern ends there or at a state on its
// failure chain. The search stops at the first match, so nothing below a
// match state is ever consulted; such descendants are marked as matches too
// and get no failure links of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "aho_corasick/build_error.h"
#include "aho_corasick/pattern_set.h"
#include "result.h"

namespace zv::aho_corasick {

using StateId = uint32_t;
inline constexpr StateId kRootState = 0;

class Trie {
 public:
  // Fails when the set needs more than `max_states` states.
  static Result<Trie, BuildError> build(const PatternSet& patterns, size_t max_states);

  size_t num_states() const { return labels_.size(); }
  bool is_match(StateId state) const { return match_[state] != 0; }
  StateId fail(StateId state) const { return fail_[state]; }
  uint8_t label(StateId state) const { return labels_[state]; }
  StateId first_child(StateId state) const { return first_child_[state]; }
  StateId end_child(StateId state) const { return first_child_[state + 1]; }
  // Whether some pattern uses `byte` at all (byte classes come from this).
  const bool* used_bytes() const { return used_bytes_; }

  // The child of `state` along `byte`, if there is one.
  bool find_child(StateId state, uint8_t byte, StateId* out_child) const {
    StateId lo = first_child_[state];
    StateId hi = first_child_[state + 1];
    if (hi - lo > 8) {
      // Labels are ascending: binary search wide edge lists.
      while (lo < hi) {
        StateId mid = lo + (hi - lo) / 2;
        if (labels_[mid] < byte)
          lo = mid + 1;
        else
          hi = mid;
      }
      if (lo < first_child_[state + 1] && labels_[lo] == byte) {
        *out_child = lo;
        return true;
      }
      return false;
    }
    for (StateId child = lo; child < hi; ++child) {
      if (labels_[child] == byte) {
        *out_child = child;
        return true;
      }
    }
    return false;
  }

 private:
  Trie() = default;
  void link_failures();

  std::vector<StateId> first_child_;  // num_states + 1 entries
  std::vector<uint8_t> labels_;       // byte on the edge into each state
  std::vector<StateId> fail_;
  std::vector<uint8_t> match_;
  bool used_bytes_[256] = {};
};

}  // namespace zv::aho_corasick
