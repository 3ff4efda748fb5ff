#include "aho_corasick/finder.h"

#include <algorithm>
#include <new>
#include <numeric>
#include <stdexcept>

namespace zv::aho_corasick {
namespace {
// Every value, depths included, fits in 32 bits with room for kNone.
constexpr size_t kMaxStates = size_t{1} << 31;
// Largest transition table built; past it the steps follow failure links.
// A search steps this automaton only near occurrences, so a table pays for
// itself on texts with many of them; 1,000 words take under 1 MiB.
constexpr size_t kTableBudgetBytes = size_t{16} << 20;

struct Range {
  uint32_t lo;
  uint32_t hi;
};

Result<std::unique_ptr<Finder>, BuildError> too_large(size_t total) {
  return zv::fail(BuildError::too_many_states(total, kMaxStates));
}
}  // namespace

uint32_t Finder::child(uint32_t state, uint8_t byte) const {
  uint32_t lo = first_child_[state];
  uint32_t hi = first_child_[state + 1];
  if (hi - lo > 8) {
    const uint32_t end = hi;
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      if (labels_[mid] < byte)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo < end && labels_[lo] == byte ? lo : kNone;
  }
  for (uint32_t c = lo; c < hi; ++c) {
    if (labels_[c] == byte) return c;
  }
  return kNone;
}

uint32_t Finder::step_by_links(uint32_t state, uint8_t byte) const {
  // Terminates: each failure link is strictly shallower, and the start
  // state's row answers every byte.
  for (;;) {
    if (state == 0) return root_next_[byte];
    uint32_t next = child(state, byte);
    if (next != kNone) return next;
    state = fail_[state];
  }
}

Result<std::unique_ptr<Finder>, BuildError> Finder::build(std::span<const std::string_view> patterns) {
  size_t total = 0;
  for (std::string_view p : patterns) total += p.size();
  if (total >= kMaxStates || patterns.size() >= kMaxStates) return too_large(total);
  try {
    std::unique_ptr<Finder> f(new Finder());
    f->num_patterns_ = patterns.size();
    // Sorted by bytes, equal patterns by their number: in every trie node the
    // first pattern that ends there is the lowest-numbered one.
    std::vector<uint32_t> order(patterns.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return patterns[a] < patterns[b]; });
    auto pat = [&](uint32_t i) { return patterns[order[i]]; };
    for (std::string_view p : patterns) f->max_len_ = std::max(f->max_len_, p.size());

    f->labels_.push_back(0);
    f->depth_.push_back(0);
    f->out_.push_back(kNone);
    std::vector<Range> level;
    std::vector<Range> next_level;
    if (!order.empty()) level.push_back({0, static_cast<uint32_t>(order.size())});
    uint32_t depth = 0;
    uint32_t node = 0;
    if (level.empty()) f->first_child_.push_back(1);
    while (!level.empty()) {
      next_level.clear();
      for (const Range& range : level) {
        f->first_child_.push_back(static_cast<uint32_t>(f->labels_.size()));
        uint32_t i = range.lo;
        if (pat(i).size() == depth) f->out_[node] = order[i];
        while (i < range.hi && pat(i).size() == depth) ++i;
        while (i < range.hi) {
          uint8_t byte = static_cast<uint8_t>(pat(i)[depth]);
          uint32_t j = i + 1;
          while (j < range.hi && static_cast<uint8_t>(pat(j)[depth]) == byte) ++j;
          next_level.push_back({i, j});
          f->labels_.push_back(byte);
          f->depth_.push_back(depth + 1);
          f->out_.push_back(kNone);
          i = j;
        }
        ++node;
      }
      level.swap(next_level);
      ++depth;
    }
    f->first_child_.push_back(static_cast<uint32_t>(f->labels_.size()));

    const size_t n = f->labels_.size();
    f->fail_.assign(n, 0);
    f->first_output_.assign(n, kNone);
    f->first_output_[0] = f->out_[0] != kNone ? 0 : kNone;
    for (int b = 0; b < 256; ++b) {
      uint32_t c = f->child(0, static_cast<uint8_t>(b));
      f->root_next_[b] = c == kNone ? 0 : c;
    }
    // Breadth-first: a failure target is shallower, so numbered lower, and
    // already complete when its dependants are linked.
    for (uint32_t parent = 0; parent < n; ++parent) {
      for (uint32_t c = f->first_child_[parent]; c < f->first_child_[parent + 1]; ++c) {
        uint32_t target = parent == 0 ? 0 : f->step(f->fail_[parent], f->labels_[c]);
        f->fail_[c] = target;
        f->first_output_[c] = f->out_[c] != kNone ? c : f->first_output_[target];
      }
    }
    f->build_table();
    return f;
  } catch (const std::bad_alloc&) {
    return zv::fail(BuildError::out_of_memory());
  } catch (const std::length_error&) {
    return zv::fail(BuildError::out_of_memory());
  }
}

void Finder::build_table() {
  // Bytes no pattern holds share class 0: from every state they lead back
  // to the start state.
  uint32_t classes = 1;
  // labels_[0] is the start state's placeholder, not an edge.
  for (size_t c = 1; c < labels_.size(); ++c) {
    if (class_of_[labels_[c]] == 0) class_of_[labels_[c]] = static_cast<uint16_t>(classes++);
  }
  const size_t n = labels_.size();
  if (n * classes * sizeof(uint32_t) > kTableBudgetBytes) return;
  stride_ = classes;
  dfa_.assign(n * classes, 0);
  for (int b = 0; b < 256; ++b) dfa_[class_of_[b]] = root_next_[b];
  // Breadth-first: a failure target's row is complete before its dependants copy it.
  for (uint32_t s = 1; s < n; ++s) {
    std::copy_n(dfa_.begin() + static_cast<ptrdiff_t>(fail_[s]) * classes, classes,
                dfa_.begin() + static_cast<ptrdiff_t>(s) * classes);
    for (uint32_t c = first_child_[s]; c < first_child_[s + 1]; ++c)
      dfa_[size_t{s} * classes + class_of_[labels_[c]]] = c;
  }
}

LeftmostSearch::LeftmostSearch(const Finder& finder, const Matcher* skip) : finder_(finder), skip_(skip) { consider(); }

bool LeftmostSearch::skip_with_bounds(uint64_t limit) {
  // An empty pattern ends everywhere: no position can be skipped.
  if (finder_.start_matches()) return false;
  const uint64_t live_start = pos_ - finder_.depth(state_);
  const uint64_t max_len = finder_.max_pattern_len();
  // Outside the bounds' stretch: skip a clean stretch, or take the bounds of
  // one that holds an occurrence (applied on the next turn).
  if (live_start < bounds_from_ || live_start >= bounds_to_) return try_skip(limit);
  // Every occurrence that begins at or after live_start and lies in the
  // stretch ends at or after `bound`, so none begins before bound − max_len:
  // restarting from the start state there loses nothing. An occurrence that
  // runs past the stretch begins after its end − max_len, which is not
  // earlier. (The bound may be the end of another pattern's occurrence, or
  // of one that is not leftmost: the automaton decides from the restart.)
  const std::vector<uint32_t>& ends = bounds_.ends;
  while (next_bound_ < ends.size() && bounds_from_ + ends[next_bound_] <= live_start) ++next_bound_;
  uint64_t restart = 0;
  if (next_bound_ < ends.size()) {
    uint64_t bound = bounds_from_ + ends[next_bound_];
    restart = bound > max_len ? bound - max_len : 0;
  } else {
    // No occurrence lies in [live_start, bounds_to_).
    restart = bounds_to_ + 1 > max_len ? bounds_to_ + 1 - max_len : 0;
    if (restart <= pos_) {
      // The bounds say nothing more: a fresh stretch from here.
      bounds_to_ = bounds_from_;
      return try_skip(limit);
    }
  }
  if (restart <= pos_) return false;
  state_ = 0;
  pos_ = restart;
  step_until_ = restart + max_len;
  return true;
}

bool LeftmostSearch::try_skip(uint64_t limit) {
  // The any-match scan runs at several times this automaton's speed; a
  // stretch without any occurrence is crossed at that speed, and one that
  // holds some gets the bounds that let the automaton step only near them.
  constexpr uint64_t kStretch = 16 << 10;
  constexpr uint64_t kWorthIt = 256;
  if (limit - pos_ < kWorthIt) return false;
  const uint64_t live_start = pos_ - finder_.depth(state_);
  if (live_start < chunk_base_) return false;
  const uint64_t stretch_end = std::min(limit, pos_ + kStretch);
  const uint8_t* from = chunk_ + (live_start - chunk_base_);
  const size_t len = stretch_end - live_start;
  if ((last_stretch_matched_ && !skip_->skips_ahead()) || skip_->is_match(from, len)) {
    skip_->collect_end_bounds(from, len, bounds_);
    bounds_from_ = live_start;
    bounds_to_ = stretch_end;
    next_bound_ = 0;
    last_stretch_matched_ = !bounds_.ends.empty();
    if (last_stretch_matched_) return true;
  }
  last_stretch_matched_ = false;
  // No occurrence lies within [live_start, stretch_end), so none is
  // reported there. The state at stretch_end is the longest suffix that is a
  // pattern prefix: it starts at or after live_start (else the state here
  // would be longer) and within the longest pattern of the end, so stepping
  // from the later of the two finds it.
  const uint64_t max_len = finder_.max_pattern_len();
  uint64_t restart = stretch_end - live_start > max_len ? stretch_end - max_len : live_start;
  state_ = 0;
  for (pos_ = restart; pos_ < stretch_end; ++pos_) state_ = finder_.step(state_, chunk_[pos_ - chunk_base_]);
  bounds_to_ = bounds_from_;
  return true;
}

void LeftmostSearch::consider() {
  uint32_t t = finder_.first_output(state_);
  if (t == Finder::kNone) return;
  uint64_t start = pos_ - finder_.depth(t);
  if (start == pos_ && start == no_empty_at_) return;
  uint32_t pattern = finder_.pattern_at(t);
  if (!has_best_ || start < best_.start || (start == best_.start && pattern < best_.pattern)) {
    has_best_ = true;
    best_ = FoundMatch{pattern, start, pos_};
  }
}

void LeftmostSearch::keep_tail() {
  // A restart goes back at most the longest pattern + 1 bytes (see run()).
  const size_t keep = finder_.max_pattern_len() + 2;
  if (chunk_len_ >= keep) {
    tail_.assign(chunk_ + (chunk_len_ - keep), chunk_ + chunk_len_);
  } else {
    tail_.insert(tail_.end(), chunk_, chunk_ + chunk_len_);
    if (tail_.size() > keep) tail_.erase(tail_.begin(), tail_.end() - static_cast<ptrdiff_t>(keep));
  }
  chunk_base_ += chunk_len_;
  tail_base_ = chunk_base_ - tail_.size();
  chunk_ = nullptr;
  chunk_len_ = 0;
}

}  // namespace zv::aho_corasick
