// Leftmost-first matches against the naive search (every pattern tried at
// every offset), over whole texts and over every way of cutting them into
// chunks, with the caller's chunk memory reused between calls.
#include "aho_corasick/finder.h"
#include "aho_corasick/matcher.h"

#include <gtest/gtest.h>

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
