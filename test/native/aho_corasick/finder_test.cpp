// Leftmost-first matches against the naive search (every pattern tried at
// every offset), over whole texts and over every way of cutting them into
// chunks, with the caller's chunk memory reused between calls.
#include "aho_corasick/finder.h"
#include "aho_corasick/matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace zv::aho_corasick {
namespace {

std::vector<FoundMatch> naive_all(const std::vector<std::string>& patterns, std::string_view text) {
  std::vector<FoundMatch> out;
  size_t pos = 0;
  uint64_t empty_at = UINT64_MAX;
  while (pos <= text.size()) {
    bool found = false;
    for (size_t s = pos; s <= text.size() && !found; ++s) {
      for (uint32_t i = 0; i < patterns.size(); ++i) {
        const std::string& p = patterns[i];
        if (p.empty() && s == empty_at) continue;
        if (text.compare(s, p.size(), p) == 0 && s + p.size() <= text.size()) {
          out.push_back(FoundMatch{i, s, s + p.size()});
          found = true;
          break;
        }
      }
    }
    if (!found) break;
    if (out.back().start == out.back().end) empty_at = out.back().start;
    pos = out.back().end;
  }
  return out;
}

std::unique_ptr<Finder> build(const std::vector<std::string>& patterns) {
  std::vector<std::string_view> views(patterns.begin(), patterns.end());
  auto built = Finder::build(views);
  EXPECT_TRUE(built.ok());
  return std::move(built).value();
}

// Feeds `text` in chunks of the given sizes, each copied into one reused
// buffer so that a search keeping pointers into an old chunk would fail.
std::vector<FoundMatch> streamed(const Finder& finder, std::string_view text, std::mt19937& rng, bool one_byte,
                                 const Matcher* skip = nullptr, size_t max_chunk = 0) {
  std::vector<FoundMatch> out;
  auto emit = [&](const FoundMatch& m) {
    out.push_back(m);
    return true;
  };
  LeftmostSearch search(finder, skip);
  std::vector<uint8_t> scratch;
  for (size_t at = 0; at < text.size();) {
    size_t n = one_byte ? 1 : 1 + rng() % (max_chunk != 0 ? max_chunk : text.size());
    n = std::min(n, text.size() - at);
    scratch.assign(text.begin() + static_cast<ptrdiff_t>(at), text.begin() + static_cast<ptrdiff_t>(at + n));
    search.feed(scratch.data(), scratch.size(), emit);
    std::fill(scratch.begin(), scratch.end(), 0xEE);
    at += n;
  }
  search.finish(emit);
  return out;
}

std::string random_text(std::mt19937& rng, const char* alphabet, size_t alphabet_size, size_t max_len) {
  std::string s(rng() % (max_len + 1), '\0');
  for (char& c : s) c = alphabet[rng() % alphabet_size];
  return s;
}

TEST(Finder, NamedCases) {
  struct Case {
    std::vector<std::string> patterns;
    std::string text;
    std::vector<FoundMatch> expected;
  };
  const std::vector<Case> cases = {
      {{"he", "hers", "she"}, "ushers", {{2, 1, 4}}},  {{"hers", "he"}, "hers", {{0, 0, 4}}},
      {{"he", "hers"}, "hers", {{0, 0, 2}}},           {{"b", "abc"}, "abcb", {{1, 0, 3}, {0, 3, 4}}},
      {{"abc", "abc"}, "xabc", {{0, 1, 4}}},           {{"aa"}, "aaaaa", {{0, 0, 2}, {0, 2, 4}}},
      {{""}, "ab", {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}}}, {{}, "ab", {}},
  };
  std::mt19937 rng(1);
  for (const Case& c : cases) {
    auto finder = build(c.patterns);
    EXPECT_EQ(naive_all(c.patterns, c.text), c.expected) << c.text;
    EXPECT_EQ(streamed(*finder, c.text, rng, false), c.expected) << c.text;
    EXPECT_EQ(streamed(*finder, c.text, rng, true), c.expected) << c.text;
  }
}

TEST(Finder, RandomSetsAndChunkings) {
  std::mt19937 rng(20261225);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> patterns(1 + rng() % 8);
    for (std::string& p : patterns) p = random_text(rng, "abc", 3, 1 + rng() % 7);
    if (rng() % 10 == 0) patterns.push_back("");
    if (rng() % 5 == 0) patterns.push_back(patterns[rng() % patterns.size()]);
    std::string text = random_text(rng, "abcd", 4, 80);
    auto finder = build(patterns);
    auto expected = naive_all(patterns, text);
    ASSERT_EQ(streamed(*finder, text, rng, false), expected) << text;
    ASSERT_EQ(streamed(*finder, text, rng, true), expected) << text;
  }
}

// Long texts with sparse occurrences: the search jumps over the stretches the
// any-match matcher clears, and must come out in the same state.
TEST(Finder, SkippingClearStretchesKeepsTheAnswers) {
  std::mt19937 rng(77);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> patterns(1 + rng() % 6);
    for (std::string& p : patterns) p = random_text(rng, "abcxyz", 6, 1 + rng() % 30);
    std::string text;
    text.resize(40000 + rng() % 40000);
    for (char& c : text) c = static_cast<char>('a' + rng() % 23);
    for (int k = rng() % 6; k > 0; --k) {
      const std::string& p = patterns[rng() % patterns.size()];
      size_t at = rng() % (text.size() - p.size());
      text.replace(at, p.size(), p);
    }
    std::vector<std::string_view> views(patterns.begin(), patterns.end());
    auto matcher = std::move(Matcher::build(views)).value();
    auto finder = build(patterns);
    auto expected = naive_all(patterns, text);
    ASSERT_EQ(streamed(*finder, text, rng, false, matcher.get(), text.size()), expected);
    ASSERT_EQ(streamed(*finder, text, rng, false, matcher.get(), 70000), expected);
    ASSERT_EQ(streamed(*finder, text, rng, false, matcher.get(), 20000), expected);
    ASSERT_EQ(streamed(*finder, text, rng, false, matcher.get(), 300), expected);
  }
}

// Texts thick with occurrences: the search steps only near the ends the
// any-match matcher reports. Every automaton form and prefilter of the
// matcher must give what the unaided search gives, over any chunking.
TEST(Finder, DenseOccurrencesAgreeWithTheUnaidedSearch) {
  std::mt19937 rng(4242);
  const std::vector<std::string> alphabet = {"a", "b", "c", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  auto piece_text = [&](size_t pieces) {
    std::string s;
    for (size_t i = 0; i < pieces; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  std::vector<BuildOptions> forms(6);
  forms[1].form = BuildOptions::Form::kCappedDfa;
  forms[1].capped_rows = 4;
  forms[2].form = BuildOptions::Form::kNfa;
  forms[3].prefilter = BuildOptions::Prefilter::kTeddy;
  forms[4].prefilter = BuildOptions::Prefilter::kRareBytes;
  forms[5].allow_interleave = false;
  for (int round = 0; round < 120; ++round) {
    std::vector<std::string> patterns(1 + rng() % 12);
    for (std::string& p : patterns) p = piece_text(1 + rng() % 6);
    // Prefixes and suffixes of one another, and repeats.
    for (int k = rng() % 4; k > 0; --k) {
      const std::string& p = patterns[rng() % patterns.size()];
      size_t cut = rng() % (p.size() + 1);
      patterns.push_back(rng() % 2 ? p.substr(0, cut) : p.substr(cut));
    }
    if (rng() % 8 != 0) std::erase(patterns, std::string());
    if (patterns.empty()) patterns.push_back("ab");
    std::string text;
    const size_t size = 2000 + rng() % 60000;
    const size_t gap = 1 + rng() % 200;
    while (text.size() < size) {
      text += piece_text(rng() % gap);
      text += patterns[rng() % patterns.size()];
    }
    auto finder = build(patterns);
    std::vector<FoundMatch> expected = streamed(*finder, text, rng, false, nullptr, text.size());
    if (text.size() < 3000) {
      ASSERT_EQ(naive_all(patterns, text), expected);
    }
    std::vector<std::string_view> views(patterns.begin(), patterns.end());
    const BuildOptions& options = forms[round % forms.size()];
    auto matcher = std::move(Matcher::build(views, options)).value();
    const std::string label = std::to_string(round) + " " + matcher->describe();
    ASSERT_EQ(streamed(*finder, text, rng, false, matcher.get(), text.size()), expected) << label;
    ASSERT_EQ(streamed(*finder, text, rng, false, matcher.get(), 17000), expected) << label;
    ASSERT_EQ(streamed(*finder, text, rng, false, matcher.get(), 700), expected) << label;
  }
}

// The bounds themselves: every reported end is an occurrence's end, and
// no occurrence ends between a position and the bound above it.
TEST(Finder, EndBoundsNeverPassAnOccurrence) {
  std::mt19937 rng(31337);
  EndBounds bounds;
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> patterns(1 + rng() % 6);
    // Never empty: the empty pattern ends everywhere and has no bounds.
    for (std::string& p : patterns) p = random_text(rng, "abc", 3, rng() % 9).append(1, 'a');
    std::string text = random_text(rng, "abcd", 4, 1 + rng() % 9000);
    std::vector<std::string_view> views(patterns.begin(), patterns.end());
    BuildOptions options;
    options.form = round % 3 == 0 ? BuildOptions::Form::kNfa : BuildOptions::Form::kAuto;
    auto matcher = std::move(Matcher::build(views, options)).value();
    matcher->collect_end_bounds(reinterpret_cast<const uint8_t*>(text.data()), text.size(), bounds);
    // earliest[L]: the end of the earliest-ending occurrence in [L, len), or 0.
    std::vector<size_t> earliest(text.size() + 1, 0);
    for (size_t l = text.size(); l-- > 0;) {
      earliest[l] = earliest[l + 1];
      for (const std::string& p : patterns) {
        if (text.compare(l, p.size(), p) == 0 && (earliest[l] == 0 || l + p.size() < earliest[l])) {
          earliest[l] = l + p.size();
        }
      }
    }
    ASSERT_TRUE(std::is_sorted(bounds.ends.begin(), bounds.ends.end()));
    size_t next = 0;
    for (size_t l = 0; l < text.size(); ++l) {
      while (next < bounds.ends.size() && bounds.ends[next] <= l) ++next;
      if (next == bounds.ends.size()) {
        ASSERT_EQ(earliest[l], 0u) << round << " at " << l;
      } else if (earliest[l] != 0) {
        ASSERT_LE(bounds.ends[next], earliest[l]) << round << " at " << l;
      }
    }
    for (uint32_t end : bounds.ends) {
      ASSERT_TRUE(std::any_of(
          patterns.begin(), patterns.end(),
          [&](const std::string& p) { return end >= p.size() && text.compare(end - p.size(), p.size(), p) == 0; }))
          << round << " end " << end;
    }
  }
}

TEST(Finder, PatternLongerThanManyChunks) {
  std::string long_pattern(300, 'q');
  std::vector<std::string> patterns = {long_pattern + "!", long_pattern, "q"};
  std::string text = "xx" + long_pattern + "!" + long_pattern;
  auto finder = build(patterns);
  std::mt19937 rng(5);
  std::vector<FoundMatch> expected = {{0, 2, 303}, {1, 303, 603}};
  EXPECT_EQ(naive_all(patterns, text), expected);
  EXPECT_EQ(streamed(*finder, text, rng, true), expected);
  EXPECT_EQ(streamed(*finder, text, rng, false), expected);
}

}  // namespace
}  // namespace zv::aho_corasick
