// Builds the matcher from the reduced pattern set: a constant answer when the
// set decides every text, otherwise an automaton and a prefilter.
#include "aho_corasick/matcher.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <vector>

#include "aho_corasick/automaton.h"
#include "aho_corasick/pattern_set.h"
#include "aho_corasick/prefilter.h"
#include "aho_corasick/search.h"
#include "aho_corasick/trie.h"

namespace zv::aho_corasick {
namespace {
// The state count is bounded by the pattern bytes; 2^31 keeps every
// automaton value (table offsets plus deep states) inside 32 bits.
constexpr size_t kMaxStates = size_t{1} << 31;
// Table size up to which every live state gets a row. Beyond it the rows go
// to the shallowest states, where a text spends nearly all its steps; the
// rest are followed through the trie.
constexpr size_t kTableBudgetBytes = size_t{16} << 20;
constexpr size_t kDefaultCappedRows = 1024;

class ConstantMatcher final : public Matcher {
 public:
  explicit ConstantMatcher(bool answer) : answer_(answer) {}
  bool is_match(const uint8_t*, size_t) const override { return answer_; }
  void collect_end_bounds(const uint8_t*, size_t, EndBounds& out) const override { out.ends.clear(); }
  bool skips_ahead() const override { return true; }
  std::string describe() const override { return answer_ ? "always" : "never"; }

 private:
  bool answer_;
};

class AutomatonMatcher final : public Matcher {
 public:
  AutomatonMatcher(Automaton automaton, Prefilter prefilter, size_t overlap, bool allow_interleave)
      : automaton_(std::move(automaton)),
        prefilter_(prefilter),
        overlap_(overlap),
        allow_interleave_(allow_interleave) {}

  bool is_match(const uint8_t* text, size_t len) const override {
    if (prefilter_.kind() != Prefilter::Kind::kNone) {
      return scan_with_prefilter(automaton_, prefilter_, text, len, overlap_, allow_interleave_);
    }
    if (allow_interleave_ && worth_interleaving(len, overlap_)) {
      return scan_interleaved(automaton_, text, len, overlap_);
    }
    return scan_plain(automaton_, automaton_.start(), text, text + len);
  }

  void collect_end_bounds(const uint8_t* text, size_t len, EndBounds& out) const override {
    collect_ends(automaton_, text, len, overlap_, allow_interleave_, out);
  }
  bool skips_ahead() const override { return prefilter_.kind() != Prefilter::Kind::kNone; }

  std::string describe() const override {
    std::string form = automaton_.has_deep_states() ? (automaton_.num_rows() <= 2 ? "nfa" : "capped-dfa") : "dfa";
    return form + "(rows=" + std::to_string(automaton_.num_rows()) +
           ",classes=" + std::to_string(automaton_.num_classes()) + ")+" + prefilter_.describe();
  }

 private:
  Automaton automaton_;
  Prefilter prefilter_;
  size_t overlap_;
  bool allow_interleave_;
};
}  // namespace

Result<std::unique_ptr<Matcher>, BuildError> Matcher::build(std::span<const std::string_view> patterns) {
  return build(patterns, BuildOptions{});
}

namespace {
Result<std::unique_ptr<Matcher>, BuildError> build_matcher(std::span<const std::string_view> patterns,
                                                           const BuildOptions& options) {
  PatternSet set = reduce_patterns(patterns);
  if (set.has_empty) return std::unique_ptr<Matcher>(new ConstantMatcher(true));
  if (set.kept.empty()) return std::unique_ptr<Matcher>(new ConstantMatcher(false));

  size_t max_states = options.max_states == 0 ? kMaxStates : std::min(options.max_states, kMaxStates);
  ZV_ASSIGN_OR_RETURN(Trie trie, Trie::build(set, max_states));

  size_t classes = 1;
  for (int b = 0; b < 256; ++b) classes += trie.used_bytes()[b] ? 1 : 0;
  classes = std::min<size_t>(classes, 256);
  size_t max_rows = trie.num_states();
  switch (options.form) {
    case BuildOptions::Form::kAuto:
      max_rows = std::max<size_t>(1, kTableBudgetBytes / (classes * sizeof(uint32_t)));
      break;
    case BuildOptions::Form::kFullDfa: break;
    case BuildOptions::Form::kCappedDfa:
      max_rows = options.capped_rows == 0 ? kDefaultCappedRows : options.capped_rows;
      break;
    case BuildOptions::Form::kNfa: max_rows = 1; break;
  }
  SimdLevel level = choose_simd_level(options.simd);
  Prefilter prefilter = Prefilter::choose(set, options.prefilter, level);
  ZV_ASSIGN_OR_RETURN(Automaton automaton, Automaton::build(std::move(trie), max_rows));
  size_t overlap = set.max_len - 1;
  return std::unique_ptr<Matcher>(
      new AutomatonMatcher(std::move(automaton), prefilter, overlap, options.allow_interleave));
}
}  // namespace

Result<std::unique_ptr<Matcher>, BuildError> Matcher::build(std::span<const std::string_view> patterns,
                                                            const BuildOptions& options) {
  // The tables are sized by the caller's patterns; running out of memory
  // for them is a failure of this call, not an exception for the caller.
  try {
    return build_matcher(patterns, options);
  } catch (const std::bad_alloc&) {
    return zv::fail(BuildError::out_of_memory());
  } catch (const std::length_error&) {
    return zv::fail(BuildError::out_of_memory());
  }
}

}  // namespace zv::aho_corasick
