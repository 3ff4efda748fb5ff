// The matcher against the naive loop ("does any pattern occur as a
// substring?"), in every automaton form and prefilter path, with every vector
// level the processor running the test has and the portable code.
#include "aho_corasick/matcher.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "aho_corasick/simd/simd_level.h"

namespace zv::aho_corasick {
namespace {

using Form = BuildOptions::Form;
using Pre = BuildOptions::Prefilter;
using Simd = BuildOptions::Simd;

bool naive_is_match(const std::vector<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return text.find(p) != std::string_view::npos; });
}

std::vector<BuildOptions> all_configurations() {
  std::vector<BuildOptions> configs;
  for (Form form : {Form::kAuto, Form::kFullDfa, Form::kCappedDfa, Form::kNfa}) {
    for (Pre pre : {Pre::kAuto, Pre::kNone, Pre::kStartBytes, Pre::kRareBytes, Pre::kTeddy}) {
      for (Simd simd : available_simd_options()) {
        for (bool interleave : {false, true}) {
          BuildOptions options;
          options.form = form;
          options.prefilter = pre;
          options.simd = simd;
          options.allow_interleave = interleave;
          options.capped_rows = form == Form::kCappedDfa ? 3 : 0;
          configs.push_back(options);
        }
      }
    }
  }
  return configs;
}

std::unique_ptr<Matcher> must_build(const std::vector<std::string>& patterns, const BuildOptions& options) {
  std::vector<std::string_view> views(patterns.begin(), patterns.end());
  auto built = Matcher::build(views, options);
  EXPECT_TRUE(built.ok());
  if (!built.ok()) return nullptr;
  return std::move(built).value();
}

bool run(const Matcher& m, std::string_view text) {
  return m.is_match(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void expect_agrees(const std::vector<std::string>& patterns, const std::vector<std::string>& texts,
                   const std::string& label) {
  for (const BuildOptions& options : all_configurations()) {
    auto matcher = must_build(patterns, options);
    ASSERT_NE(matcher, nullptr);
    for (const std::string& text : texts) {
      ASSERT_EQ(run(*matcher, text), naive_is_match(patterns, text))
          << label << " with " << matcher->describe() << " on text \"" << text.substr(0, 80) << "\"";
    }
  }
}

struct NamedCase {
  const char* name;
  std::vector<std::string> patterns;
  std::vector<std::string> texts;
};

TEST(AhoCorasickMatcherTest, NamedCases) {
  const std::vector<NamedCase> cases = {
      {"empty set matches nothing", {}, {"", "a", "abc"}},
      {"empty pattern matches everything", {"", "zzz"}, {"", "a", "abc"}},
      {"only empty patterns", {"", ""}, {"", "x"}},
      {"plain substring", {"abc"}, {"xxabcxx", "ABC", "ab", "", "abc", "xabx"}},
      {"he/hers", {"he", "hers"}, {"ushers", "h", "hhhe", "xhx"}},
      {"suffix found through a failure link", {"abcd", "bce"}, {"abce", "abcd", "abcbce", "abc"}},
      {"failure chain several levels deep", {"aaab", "aab", "ab"}, {"aaaab", "aaaa", "ba", "b"}},
      {"pattern inside another", {"xabcx", "b"}, {"zzbzz", "xax", "xacx"}},
      {"duplicates behave like one", {"ab", "ab", "ab"}, {"ab", "ba", "a"}},
      {"one-byte patterns", {"q", "z", "\x01"}, {"aaaz", "aaa", "\x01", ""}},
      {"pattern longer than the text", {"abcdefghij"}, {"abcdefghi", "abc"}},
      {"text ends inside a partial match", {"abcab"}, {"xxabca", "abcabc", "abcab"}},
      {"precomposed e-acute is not e plus combining accent", {"\xC3\xA9"}, {"caf\xC3\xA9", "cafe\xCC\x81"}},
      {"high bytes", {"\xFF\xFE", "\x80"}, {"\xFF\xFF\xFE", "\xFE\xFF", "a\x80"}},
      {"NUL bytes", {std::string("a\0b", 3)}, {std::string("xa\0bx", 5), "ab", std::string("a\0", 2)}},
      {"every byte as a pattern", {}, {"hello", ""}},
      {"start bytes path with three starts", {"foo", "bar", "baz", "qux1"}, {"xxqux1", "xxqu", "ba", "fobarz"}},
      {"rare byte not at the start", {"abcz", "defz", "ghiz"}, {"xxxxxxghiz", "ghi z", "zabc"}},
  };
  for (const NamedCase& c : cases) {
    std::vector<std::string> patterns = c.patterns;
    if (std::string(c.name) == "every byte as a pattern") {
      for (int b = 0; b < 256; ++b) patterns.push_back(std::string(1, static_cast<char>(b)));
    }
    expect_agrees(patterns, c.texts, c.name);
  }
}

TEST(AhoCorasickMatcherTest, ForcedPathsApply) {
  // Each forced path is taken when the set allows it, so the differential
  // loops below do exercise it.
  struct Expectation {
    std::vector<std::string> patterns;
    BuildOptions options;
    const char* fragment;
  };
  BuildOptions start, rare, teddy, nfa, capped, full;
  start.prefilter = Pre::kStartBytes;
  rare.prefilter = Pre::kRareBytes;
  teddy.prefilter = Pre::kTeddy;
  teddy.simd = Simd::kAvx2;
  nfa.form = Form::kNfa;
  capped.form = Form::kCappedDfa;
  capped.capped_rows = 2;
  full.form = Form::kFullDfa;
  // A forced level this processor lacks gives the best one it has.
  const std::string forced_teddy = std::string("teddy(width=4)-") + simd_level_name(choose_simd_level(Simd::kAvx2));
  const std::vector<Expectation> expectations = {
      {{"ab", "ac", "bd"}, start, "start-bytes(2)"},
      {{"hello", "world"}, rare, "rare-bytes"},
      {{"hello", "world"}, teddy, forced_teddy.c_str()},
      {{"hello", "world"}, nfa, "nfa"},
      {{"hello", "world"}, capped, "capped-dfa"},
      {{"hello", "world"}, full, "dfa(rows=10"},
      {{"a", "b", "c", "d"}, start, "+none"},  // four start bytes: not applicable
  };
  for (const Expectation& e : expectations) {
    auto matcher = must_build(e.patterns, e.options);
    ASSERT_NE(matcher, nullptr);
    EXPECT_NE(matcher->describe().find(e.fragment), std::string::npos) << matcher->describe();
  }
}

TEST(AhoCorasickMatcherTest, TooManyStatesIsAFailureNotACrash) {
  BuildOptions options;
  options.max_states = 10;
  std::vector<std::string_view> patterns = {"abcdef", "ghijkl"};
  auto built = Matcher::build(patterns, options);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().kind, BuildError::Kind::TooLarge);
  EXPECT_EQ(built.error().text,
            "pattern set too large: 12 pattern bytes exceed the matcher's limit of 9 automaton states");
  patterns = {"abcd", "efgh"};  // 8 bytes + root fit in 10 states
  EXPECT_TRUE(Matcher::build(patterns, options).ok());
}

std::string random_string(std::mt19937& rng, size_t len, const std::string& alphabet) {
  std::string s(len, '\0');
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  for (char& c : s) c = alphabet[pick(rng)];
  return s;
}

// Texts placed flush against an unmapped page: a vector load or a lookahead
// one byte past the end crashes instead of reading stray memory.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t pages) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))), pages_(pages) {
    void* map = mmap(nullptr, (pages_ + 1) * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = map == MAP_FAILED ? nullptr : static_cast<uint8_t*>(map);
    if (base_) mprotect(base_ + pages_ * page_, page_, PROT_NONE);
  }
  ~GuardedBuffer() {
    if (base_) munmap(base_, (pages_ + 1) * page_);
  }
  bool ok() const { return base_ != nullptr; }
  size_t capacity() const { return pages_ * page_; }
  // Copies `text` so that it ends at the guard page.
  const uint8_t* place(std::string_view text) {
    uint8_t* at = base_ + capacity() - text.size();
    std::copy(text.begin(), text.end(), at);
    return at;
  }

 private:
  size_t page_;
  size_t pages_;
  uint8_t* base_ = nullptr;
};

TEST(AhoCorasickMatcherTest, ScansNeverReadPastTheText) {
  GuardedBuffer buffer(3);
  ASSERT_TRUE(buffer.ok());
  std::mt19937 rng(99);
  const std::vector<std::vector<std::string>> sets = {
      {"hello", "world", "xyz"}, {"q"}, {"ab", "cd"}, {"wxyz"}, {"\xC3\xA9t\xC3\xA9"}};
  for (const std::vector<std::string>& patterns : sets) {
    for (const BuildOptions& options : all_configurations()) {
      auto matcher = must_build(patterns, options);
      ASSERT_NE(matcher, nullptr);
      for (size_t len : {0, 1, 2, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 4097, 9000}) {
        if (len > buffer.capacity()) continue;
        // Mostly bytes near the patterns' own, so partial matches run into the end.
        std::string text = random_string(rng, len, "helowrdxyzabcq \xC3\xA9t");
        const uint8_t* at = buffer.place(text);
        ASSERT_EQ(matcher->is_match(at, len), naive_is_match(patterns, text))
            << matcher->describe() << " length " << len;
      }
    }
  }
}

TEST(AhoCorasickMatcherTest, RandomSetsOverSmallAlphabets) {
  std::mt19937 rng(20261222);
  const std::vector<std::string> alphabets = {"ab", "abc", "abcd", std::string("a\x00\xC3\xA9\xFF", 5)};
  std::vector<BuildOptions> configs = all_configurations();
  for (int round = 0; round < 300; ++round) {
    const std::string& alphabet = alphabets[round % alphabets.size()];
    std::vector<std::string> patterns;
    size_t count = std::uniform_int_distribution<size_t>(1, round % 10 == 0 ? 80 : 8)(rng);
    size_t max_len = std::uniform_int_distribution<size_t>(1, 9)(rng);
    for (size_t i = 0; i < count; ++i) {
      patterns.push_back(random_string(rng, std::uniform_int_distribution<size_t>(1, max_len)(rng), alphabet));
      if (i > 0 && rng() % 8 == 0) patterns.push_back(patterns[rng() % patterns.size()]);  // duplicate
    }
    if (round % 37 == 0) patterns.push_back("");
    std::vector<std::string> texts;
    for (int t = 0; t < 6; ++t) {
      texts.push_back(random_string(rng, std::uniform_int_distribution<size_t>(0, 40)(rng), alphabet));
    }
    // Long texts reach the interleaved scan; a planted occurrence near the
    // end or across a piece boundary must still be found.
    std::string long_text = random_string(rng, 6000 + rng() % 3000, "xyz");
    texts.push_back(long_text);
    std::string planted = long_text;
    const std::string& p = patterns[rng() % patterns.size()];
    size_t at = (rng() % 2) ? planted.size() - p.size() : planted.size() / 4 - p.size() / 2;
    planted.replace(at, p.size(), p);
    texts.push_back(planted);
    for (const BuildOptions& options : configs) {
      auto matcher = must_build(patterns, options);
      ASSERT_NE(matcher, nullptr);
      for (const std::string& text : texts) {
        ASSERT_EQ(run(*matcher, text), naive_is_match(patterns, text))
            << "round " << round << " with " << matcher->describe() << " text length " << text.size();
      }
    }
  }
}

TEST(AhoCorasickMatcherTest, LargeSetOfRandomTokens) {
  std::mt19937 rng(7);
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<std::string> patterns;
  for (int i = 0; i < 50000; ++i) {
    patterns.push_back(random_string(rng, std::uniform_int_distribution<size_t>(8, 16)(rng), alphabet));
  }
  std::vector<std::string> texts;
  std::string haystack = random_string(rng, 200000, alphabet + "      ");
  texts.push_back(haystack);
  texts.push_back(haystack.substr(0, 1000) + patterns[12345] + haystack.substr(1000, 1000));
  texts.push_back(haystack.substr(0, 100000) + patterns[49999]);
  texts.push_back(patterns[0].substr(0, 7));
  // The naive loop is too slow here; all patterns are 8 to 16 bytes long,
  // so looking up every substring of those lengths is the same question.
  std::unordered_set<std::string_view> token_set(patterns.begin(), patterns.end());
  auto reference = [&](std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
      for (size_t len = 8; len <= 16 && i + len <= text.size(); ++len) {
        if (token_set.count(text.substr(i, len))) return true;
      }
    }
    return false;
  };
  std::vector<std::string_view> views(patterns.begin(), patterns.end());
  for (Form form : {Form::kAuto, Form::kCappedDfa, Form::kNfa}) {
    BuildOptions options;
    options.form = form;
    options.capped_rows = 5000;
    auto built = Matcher::build(views, options);
    ASSERT_TRUE(built.ok());
    for (const std::string& text : texts) {
      EXPECT_EQ(run(**built, text), reference(text)) << (*built)->describe();
    }
  }
}

}  // namespace
}  // namespace zv::aho_corasick
