// "Which pattern, and where?": leftmost-first matches, over one text or over
// a stream of chunks.
//
// The any-match matcher (matcher.h) throws away everything that cannot end a
// match first, so it cannot say which of the caller's patterns matched. This
// automaton keeps every pattern with its number and reports, among all
// occurrences, the one that starts leftmost; among occurrences starting
// there, the one whose pattern comes first in the caller's list (the
// "leftmost-first" rule of regex alternation). After a match the search goes
// on at its end, so a sequence of matches never overlaps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aho_corasick/build_error.h"
#include "aho_corasick/matcher.h"
#include "result.h"

namespace zv::aho_corasick {

struct FoundMatch {
  uint32_t pattern;  // index in the caller's list
  uint64_t start;    // byte offsets, end exclusive
  uint64_t end;
  friend bool operator==(const FoundMatch&, const FoundMatch&) = default;
};

class Finder {
 public:
  static Result<std::unique_ptr<Finder>, BuildError> build(std::span<const std::string_view> patterns);

  size_t max_pattern_len() const { return max_len_; }
  // An empty pattern: the start state itself is a match.
  bool start_matches() const { return out_[0] != kNone; }

  // Trie view for the search below.
  static constexpr uint32_t kNone = UINT32_MAX;
  uint32_t step(uint32_t state, uint8_t byte) const {
    if (!dfa_.empty()) return dfa_[static_cast<size_t>(state) * stride_ + class_of_[byte]];
    return step_by_links(state, byte);
  }
  uint32_t depth(uint32_t state) const { return depth_[state]; }
  // The deepest state on `state`'s failure chain (itself included) at which
  // a pattern ends, or kNone. It gives the leftmost occurrence ending here.
  uint32_t first_output(uint32_t state) const { return first_output_[state]; }
  uint32_t pattern_at(uint32_t state) const { return out_[state]; }
  // No edge leaves the state: every next state is a shorter suffix of it.
  bool is_leaf(uint32_t state) const { return first_child_[state] == first_child_[state + 1]; }

 private:
  Finder() = default;
  uint32_t child(uint32_t state, uint8_t byte) const;
  uint32_t step_by_links(uint32_t state, uint8_t byte) const;
  void build_table();

  // The full transition table over byte classes, when it fits the budget:
  // a step is then one load instead of a walk along failure links.
  std::vector<uint32_t> dfa_;    // num_states × stride_
  uint16_t class_of_[256] = {};  // up to 257 classes: 256 labels and the rest
  uint32_t stride_ = 0;
  std::vector<uint32_t> first_child_;  // num_states + 1
  std::vector<uint8_t> labels_;
  std::vector<uint32_t> fail_;
  std::vector<uint32_t> depth_;
  std::vector<uint32_t> out_;           // lowest pattern index ending exactly here, or kNone
  std::vector<uint32_t> first_output_;  // see first_output()
  uint32_t root_next_[256] = {};
  size_t max_len_ = 0;
  size_t num_patterns_ = 0;
};

// One leftmost-first search, fed in chunks. A match is reported once no
// longer or earlier-listed occurrence can still begin at or before its
// start, which may take up to the longest pattern's length of further bytes;
// the bytes after a reported match are searched again from its end, so the
// last (longest pattern + 1) bytes of the stream are kept. Memory is fixed by
// the pattern set, whatever the stream's length.
class LeftmostSearch {
 public:
  // `skip`, when given, is the any-match matcher of the same patterns: the
  // search asks it whether a stretch of the chunk holds any occurrence at all
  // and jumps over the stretches that hold none.
  explicit LeftmostSearch(const Finder& finder, const Matcher* skip = nullptr);

  // Reports each decided match to `emit(const FoundMatch&)`, which returns
  // false to stop the search.
  template <typename Emit>
  bool feed(const uint8_t* chunk, size_t len, Emit&& emit);
  // The stream has ended: reports the matches still pending. After `emit`
  // has returned false (in either call) the search is over.
  template <typename Emit>
  bool finish(Emit&& emit);

 private:
  uint8_t byte_at(uint64_t pos) const {
    return pos >= chunk_base_ ? chunk_[pos - chunk_base_] : tail_[pos - tail_base_];
  }
  void keep_tail();
  template <typename Emit>
  bool run(bool at_end, Emit&& emit);
  void consider();

  bool try_skip(uint64_t limit);
  bool skip_with_bounds(uint64_t limit);

  const Finder& finder_;
  const Matcher* skip_;
  // Bounds on where occurrences end (EndBounds) over the stream's bytes
  // [bounds_from_, bounds_to_), entries relative to bounds_from_;
  // next_bound_ is the first entry above the live start.
  EndBounds bounds_;
  uint64_t bounds_from_ = 0;
  uint64_t bounds_to_ = 0;
  size_t next_bound_ = 0;
  // After a restart: the bound it was made for.
  uint64_t step_until_ = 0;
  // The last stretch held an occurrence: the next one is likely to as well,
  // so asking is_match first would scan it twice.
  bool last_stretch_matched_ = false;
  uint32_t state_ = 0;
  uint64_t pos_ = 0;  // bytes the automaton has consumed
  bool has_best_ = false;
  FoundMatch best_{};
  // An empty match at this offset was reported; none is reported there again.
  uint64_t no_empty_at_ = UINT64_MAX;
  // The current chunk, and the kept bytes before it: tail_ holds the stream's
  // bytes [tail_base_, chunk_base_).
  const uint8_t* chunk_ = nullptr;
  size_t chunk_len_ = 0;
  uint64_t chunk_base_ = 0;
  std::vector<uint8_t> tail_;
  uint64_t tail_base_ = 0;
};

template <typename Emit>
bool LeftmostSearch::feed(const uint8_t* chunk, size_t len, Emit&& emit) {
  chunk_ = chunk;
  chunk_len_ = len;
  bool go_on = run(false, emit);
  // The caller's chunk is not read after this call returns: what a later
  // restart may need of it is copied now.
  keep_tail();
  return go_on;
}

template <typename Emit>
bool LeftmostSearch::finish(Emit&& emit) {
  return run(true, emit);
}

template <typename Emit>
bool LeftmostSearch::run(bool at_end, Emit&& emit) {
  const uint64_t limit = chunk_base_ + chunk_len_;
  for (;;) {
    // Decided: no occurrence alive in the automaton starts at or before the
    // best one's start (a leaf state starting there cannot grow: whatever
    // follows begins later), or the stream has ended.
    const uint64_t live_start = pos_ - finder_.depth(state_);
    if (has_best_ && (live_start > best_.start || (live_start == best_.start && finder_.is_leaf(state_)) ||
                      (at_end && pos_ == limit))) {
      FoundMatch found = best_;
      has_best_ = false;
      uint64_t restart = found.end;
      if (found.start == found.end) no_empty_at_ = found.end;
      state_ = 0;
      pos_ = restart;
      consider();
      if (!emit(found)) return false;
      continue;
    }
    if (pos_ == limit) return true;
    if (!has_best_ && pos_ < step_until_ && pos_ >= chunk_base_) {
      // Restarted before a bound: no skip can help before it is passed, so
      // step straight to it or to the first occurrence ending before it.
      const uint8_t* p = chunk_ + (pos_ - chunk_base_);
      const uint8_t* end = chunk_ + (std::min(limit, step_until_) - chunk_base_);
      uint32_t s = state_;
      while (p < end) {
        s = finder_.step(s, *p++);
        if (finder_.first_output(s) != Finder::kNone) break;
      }
      state_ = s;
      pos_ = chunk_base_ + static_cast<uint64_t>(p - chunk_);
      consider();
      continue;
    }
    if (skip_ != nullptr && !has_best_ && pos_ >= chunk_base_ && skip_with_bounds(limit)) continue;
    if (!has_best_ && state_ != 0 && pos_ >= chunk_base_) {
      // A partial match alive and nothing found yet: step until it dies or
      // ends an occurrence, without the checks between.
      const uint8_t* p = chunk_ + (pos_ - chunk_base_);
      const uint8_t* end = chunk_ + chunk_len_;
      uint32_t s = state_;
      while (p < end) {
        s = finder_.step(s, *p++);
        if (s == 0 || finder_.first_output(s) != Finder::kNone) break;
      }
      state_ = s;
      pos_ = chunk_base_ + static_cast<uint64_t>(p - chunk_);
      consider();
      continue;
    }
    if (!has_best_ && state_ == 0 && pos_ >= chunk_base_ && !finder_.start_matches()) {
      // Nothing alive: step through the chunk on the start state's row until
      // something begins.
      const uint8_t* p = chunk_ + (pos_ - chunk_base_);
      const uint8_t* end = chunk_ + chunk_len_;
      uint32_t s = 0;
      while (p < end && (s = finder_.step(0, *p)) == 0) ++p;
      pos_ = chunk_base_ + static_cast<uint64_t>(p - chunk_);
      if (p == end) {
        consider();
        continue;
      }
      state_ = s;
      ++pos_;
      consider();
      continue;
    }
    state_ = finder_.step(state_, byte_at(pos_));
    ++pos_;
    consider();
  }
}

}  // namespace zv::aho_corasick
