// Deterministic benchmark workloads, shared by the matcher's benchmark and
// the Hyperscan control so that both see identical bytes.
//
//   W1  1,000 word-like patterns that never occur, over 32 MiB of English-like text
//   W2  10 of those patterns over the same text
//   W3  50,000 random 8-16 byte tokens ([a-z0-9]) over the same text
//   W4  1,000,000 texts of ~100 bytes against W1's patterns; 1% contain one
//   W5  1,000 non-ASCII words (Cyrillic, Greek, accented Latin, CJK) that never
//       occur, over 32 MiB of mixed-script text
//   D50, D500, D5000  1,000 words of 6-10 letters that never occur by
//       themselves, planted as every 50th, 500th or 5,000th word of 32 MiB of
//       the same English-like text (make_dense_workloads)
//
// The text is a Zipf-distributed stream of words from a generated vocabulary
// (syllables with English-like letter weights, the commonest English words at
// the top ranks), with punctuation, capitals and line breaks. A pattern is
// rejected if it is a substring of any vocabulary word, so "never occurs"
// holds by construction (patterns contain no separators).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

namespace zarvik_bench {

// splitmix64: small, fast, and identical everywhere.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

 private:
  uint64_t state_;
};

inline void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Pseudo-English words from weighted onsets, vowels and codas.
inline std::string english_like_word(Rng& rng) {
  static const char* onsets[] = {"",  "",  "t", "th", "s",  "st", "b",  "c",  "d",  "f",  "g",  "h", "l", "m", "n",
                                 "p", "r", "w", "wh", "sh", "ch", "br", "cr", "pl", "gr", "tr", "k", "v", "j"};
  static const char* vowels[] = {"a", "e", "i", "o", "u", "ea", "ou", "ai", "ee", "oo", "y", "e", "a", "o", "i"};
  static const char* codas[] = {"",   "",  "",   "n",  "r",  "s",  "t",  "d", "l",   "nd", "st",
                                "ng", "m", "ck", "ll", "rt", "nt", "ss", "x", "ght", "ve", "ce"};
  std::string word;
  size_t syllables = 1 + rng.below(3);
  for (size_t i = 0; i < syllables; ++i) {
    word += onsets[rng.below(sizeof(onsets) / sizeof(*onsets))];
    word += vowels[rng.below(sizeof(vowels) / sizeof(*vowels))];
    word += codas[rng.below(sizeof(codas) / sizeof(*codas))];
  }
  return word;
}

// One word of another script (no ASCII letters).
inline std::string foreign_word(Rng& rng, int script) {
  std::string word;
  switch (script) {
    case 0: {  // Cyrillic а..я
      size_t n = 3 + rng.below(7);
      for (size_t i = 0; i < n; ++i) append_utf8(word, 0x0430 + static_cast<uint32_t>(rng.below(32)));
      break;
    }
    case 1: {  // Greek α..ω
      size_t n = 3 + rng.below(7);
      for (size_t i = 0; i < n; ++i) append_utf8(word, 0x03B1 + static_cast<uint32_t>(rng.below(25)));
      break;
    }
    case 2: {  // Latin with accents
      static const uint32_t accented[] = {0xE9, 0xE8, 0xEA, 0xE0, 0xE2, 0xE7, 0xF1, 0xF6, 0xFC, 0xE4, 0xF4, 0xEE};
      size_t n = 4 + rng.below(6);
      bool has_accent = false;
      for (size_t i = 0; i < n; ++i) {
        if (rng.below(4) == 0 || (!has_accent && i + 1 == n)) {
          append_utf8(word, accented[rng.below(12)]);
          has_accent = true;
        } else {
          word += static_cast<char>('a' + rng.below(26));
        }
      }
      break;
    }
    default: {  // CJK, from the commonest block
      size_t n = 1 + rng.below(3);
      for (size_t i = 0; i < n; ++i) append_utf8(word, 0x4E00 + static_cast<uint32_t>(rng.below(2500)));
      break;
    }
  }
  return word;
}

struct Vocabulary {
  std::vector<std::string> words;  // by rank
  std::vector<double> cumulative;  // Zipf weights
};

inline Vocabulary english_vocabulary(Rng& rng, size_t size) {
  static const char* common[] = {
      "the",  "of",   "and",  "to",    "in",    "a",   "is",  "that", "for",   "it",  "as",    "was",   "with", "be",
      "by",   "on",   "not",  "he",    "this",  "are", "or",  "his",  "from",  "at",  "which", "but",   "have", "an",
      "had",  "they", "you",  "were",  "their", "one", "all", "we",   "can",   "her", "has",   "there", "been", "if",
      "more", "when", "will", "would", "who",   "so",  "no",  "she",  "other", "its", "may",   "these"};
  Vocabulary v;
  std::unordered_set<std::string> seen;
  for (const char* w : common) {
    v.words.push_back(w);
    seen.insert(w);
  }
  while (v.words.size() < size) {
    std::string w = english_like_word(rng);
    if (seen.insert(w).second) v.words.push_back(w);
  }
  return v;
}

inline Vocabulary mixed_vocabulary(Rng& rng, size_t size) {
  Vocabulary v = english_vocabulary(rng, size / 5);
  std::unordered_set<std::string> seen(v.words.begin(), v.words.end());
  // Interleave the scripts through the ranks so all of them are common.
  while (v.words.size() < size) {
    std::string w = foreign_word(rng, static_cast<int>(v.words.size() % 4));
    if (seen.insert(w).second) v.words.push_back(w);
  }
  // Shuffle ranks beyond the first few English words.
  for (size_t i = v.words.size() - 1; i > 20; --i) std::swap(v.words[i], v.words[20 + rng.below(i - 19)]);
  return v;
}

inline void set_zipf(Vocabulary& v) {
  v.cumulative.clear();
  double total = 0;
  for (size_t r = 0; r < v.words.size(); ++r) {
    total += 1.0 / (static_cast<double>(r) + 2.7);
    v.cumulative.push_back(total);
  }
  for (double& c : v.cumulative) c /= total;
}

inline const std::string& pick_word(const Vocabulary& v, Rng& rng) {
  double u = rng.unit();
  size_t lo = 0, hi = v.cumulative.size() - 1;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (v.cumulative[mid] < u)
      lo = mid + 1;
    else
      hi = mid;
  }
  return v.words[lo];
}

inline std::string make_text(const Vocabulary& v, Rng& rng, size_t bytes) {
  std::string text;
  text.reserve(bytes + 64);
  bool sentence_start = true;
  size_t words_on_line = 0;
  while (text.size() < bytes) {
    std::string w = pick_word(v, rng);
    if (sentence_start && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
    text += w;
    sentence_start = false;
    size_t r = rng.below(100);
    if (r < 6) {
      text += '.';
      sentence_start = true;
    } else if (r < 12) {
      text += ',';
    }
    if (++words_on_line == 14) {
      text += '\n';
      words_on_line = 0;
    } else {
      text += ' ';
    }
  }
  text.resize(bytes);
  return text;
}

// Every substring of the vocabulary's words with a length in [min_len, max_len].
inline std::unordered_set<std::string> substrings(const Vocabulary& v, size_t min_len, size_t max_len) {
  std::unordered_set<std::string> all;
  for (const std::string& w : v.words) {
    for (size_t i = 0; i < w.size(); ++i) {
      for (size_t len = min_len; len <= max_len && i + len <= w.size(); ++len) all.insert(w.substr(i, len));
    }
    // Capitalised sentence starts are text too.
    if (w[0] >= 'a' && w[0] <= 'z') {
      std::string cap = w;
      cap[0] = static_cast<char>(cap[0] - 32);
      for (size_t len = min_len; len <= max_len && len <= cap.size(); ++len) all.insert(cap.substr(0, len));
    }
  }
  return all;
}

struct Workload {
  std::string name;
  std::vector<std::string> patterns;
  std::string text;                // W1-W3, W5
  std::vector<std::string> texts;  // W4
};

constexpr size_t kTextBytes = size_t{32} << 20;

inline std::vector<std::string> absent_english_patterns(const Vocabulary& v, Rng& rng, size_t count) {
  std::unordered_set<std::string> present = substrings(v, 5, 12);
  std::unordered_set<std::string> chosen;
  std::vector<std::string> out;
  while (out.size() < count) {
    std::string w = english_like_word(rng);
    if (w.size() < 5 || w.size() > 12 || present.count(w) || !chosen.insert(w).second) continue;
    out.push_back(w);
  }
  return out;
}

// Builds all five workloads (about 100 MiB in total).
inline std::vector<Workload> make_workloads() {
  std::vector<Workload> all;
  Rng rng(0x5EED2026);
  Vocabulary english = english_vocabulary(rng, 20000);
  set_zipf(english);
  std::string text = make_text(english, rng, kTextBytes);
  std::vector<std::string> words = absent_english_patterns(english, rng, 1000);

  all.push_back({"W1 1000 words, no match", words, text, {}});
  all.push_back({"W2 10 words, no match", std::vector<std::string>(words.begin(), words.begin() + 10), text, {}});

  std::vector<std::string> tokens;
  {
    std::unordered_set<std::string> present = substrings(english, 8, 16);
    std::unordered_set<std::string> chosen;
    const char* alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    while (tokens.size() < 50000) {
      std::string t(8 + rng.below(9), ' ');
      for (char& c : t) c = alphabet[rng.below(36)];
      if (present.count(t) || !chosen.insert(t).second) continue;
      tokens.push_back(t);
    }
  }
  all.push_back({"W3 50000 tokens, no match", tokens, text, {}});

  {
    Workload w4{"W4 1000000 x ~100 B, 1% match", words, {}, {}};
    w4.texts.reserve(1000000);
    for (size_t i = 0; i < 1000000; ++i) {
      size_t len = 80 + rng.below(41);
      size_t at = rng.below(text.size() - len);
      std::string t = text.substr(at, len);
      if (i % 100 == 37) {
        const std::string& p = words[rng.below(words.size())];
        t.replace(rng.below(len - p.size()), p.size(), p);
      }
      w4.texts.push_back(std::move(t));
    }
    all.push_back(std::move(w4));
  }

  {
    Vocabulary mixed = mixed_vocabulary(rng, 20000);
    set_zipf(mixed);
    std::string mixed_text = make_text(mixed, rng, kTextBytes);
    std::unordered_set<std::string> present = substrings(mixed, 3, 30);
    std::unordered_set<std::string> chosen;
    std::vector<std::string> foreign;
    while (foreign.size() < 1000) {
      std::string w = foreign_word(rng, static_cast<int>(foreign.size() % 4));
      if (foreign.size() % 4 == 3) w += foreign_word(rng, 3);  // CJK words of 2-6 characters
      if (w.size() < 3 || present.count(w) || !chosen.insert(w).second) continue;
      foreign.push_back(w);
    }
    all.push_back({"W5 1000 non-ASCII words, no match", foreign, mixed_text, {}});
  }
  return all;
}

// A text like make_text's in which every `every`-th word is one of
// `planted` (never capitalised, so it occurs as written).
inline std::string make_planted_text(const Vocabulary& v, const std::vector<std::string>& planted, size_t every,
                                     Rng& rng, size_t bytes) {
  std::string text;
  text.reserve(bytes + 64);
  bool sentence_start = true;
  size_t words_on_line = 0;
  for (size_t n = 1; text.size() < bytes; ++n) {
    if (n % every == 0) {
      text += planted[rng.below(planted.size())];
    } else {
      std::string w = pick_word(v, rng);
      if (sentence_start && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
      text += w;
    }
    sentence_start = false;
    size_t r = rng.below(100);
    if (r < 6) {
      text += '.';
      sentence_start = true;
    } else if (r < 12) {
      text += ',';
    }
    if (++words_on_line == 14) {
      text += '\n';
      words_on_line = 0;
    } else {
      text += ' ';
    }
  }
  // Cut at a separator, so that no planted word is cut short.
  text.resize(bytes);
  while (!text.empty() && text.back() >= 'a' && text.back() <= 'z') text.pop_back();
  return text;
}

struct DenseWorkloads {
  std::vector<std::string> patterns;
  std::vector<std::pair<size_t, std::string>> texts;  // (every, text)
};

// Texts with frequent matches, for the methods that say where they are.
// Separate from make_workloads, so that its bytes stay what they were.
inline DenseWorkloads make_dense_workloads() {
  Rng rng(0xDE115E);
  Vocabulary english = english_vocabulary(rng, 20000);
  set_zipf(english);
  DenseWorkloads out;
  std::unordered_set<std::string> present = substrings(english, 6, 10);
  std::unordered_set<std::string> chosen;
  while (out.patterns.size() < 1000) {
    std::string w = english_like_word(rng);
    if (w.size() < 6 || w.size() > 10 || present.count(w) || !chosen.insert(w).second) continue;
    out.patterns.push_back(w);
  }
  for (size_t every : {50, 500, 5000}) {
    out.texts.emplace_back(every, make_planted_text(english, out.patterns, every, rng, kTextBytes));
  }
  return out;
}

}  // namespace zarvik_bench
