// UTF-8 byte offsets mapped to UTF-16 offsets, against a conversion that
// encodes one code point at a time and counts as it goes. The texts put each
// kind of character at every alignment to the eight-byte words the mapping
// reads, so sequences cross word boundaries, and the offsets are asked the
// ways a search asks them: every one, sparse jumps, one far jump, repeats.
#include "aho_corasick/utf16_offsets.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zv::aho_corasick {
namespace {

// A text and, for each character boundary, its byte and unit offsets
// (including the end of the text).
struct Converted {
  std::string bytes;
  std::vector<uint64_t> byte_at;
  std::vector<uint64_t> unit_at;
};

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

Converted naive(const std::u32string& text) {
  Converted out;
  uint64_t units = 0;
  for (char32_t c : text) {
    out.byte_at.push_back(out.bytes.size());
    out.unit_at.push_back(units);
    append_utf8(out.bytes, c);
    units += c >= 0x10000 ? 2 : 1;
  }
  out.byte_at.push_back(out.bytes.size());
  out.unit_at.push_back(units);
  return out;
}

const uint8_t* data_of(const Converted& c) { return reinterpret_cast<const uint8_t*>(c.bytes.data()); }

// Asks the boundaries whose index `take` accepts, in order, of one mapping.
void expect_offsets(const Converted& c, bool (*take)(size_t index, uint64_t byte)) {
  Utf16Offsets offsets(data_of(c), c.bytes.size());
  for (size_t i = 0; i < c.byte_at.size(); ++i) {
    if (!take(i, c.byte_at[i])) continue;
    ASSERT_EQ(offsets.at(c.byte_at[i]), c.unit_at[i]) << "byte offset " << c.byte_at[i];
  }
}

void expect_all_ways(const Converted& c) {
  // Every boundary, one after the other.
  expect_offsets(c, [](size_t, uint64_t) { return true; });
  // Boundaries next to a word edge only, so the mapping crosses whole words
  // between them.
  expect_offsets(c, [](size_t, uint64_t byte) { return byte % 8 <= 1 || byte % 8 == 7; });
  // Sparse jumps of varying length.
  expect_offsets(c, [](size_t i, uint64_t) { return i % 7 == 3 || i % 11 == 0; });
  // Each offset from a fresh mapping (one jump from the start), asked twice:
  // a repeated offset counts nothing more.
  for (size_t i = 0; i < c.byte_at.size(); ++i) {
    Utf16Offsets offsets(data_of(c), c.bytes.size());
    ASSERT_EQ(offsets.at(c.byte_at[i]), c.unit_at[i]) << "byte offset " << c.byte_at[i];
    ASSERT_EQ(offsets.at(c.byte_at[i]), c.unit_at[i]) << "byte offset " << c.byte_at[i] << ", again";
  }
  // A character starts at every boundary and nowhere else.
  Utf16Offsets offsets(data_of(c), c.bytes.size());
  size_t next = 0;
  for (uint64_t byte = 0; byte <= c.bytes.size(); ++byte) {
    bool boundary = next < c.byte_at.size() && c.byte_at[next] == byte;
    if (boundary) ++next;
    ASSERT_EQ(offsets.on_boundary(byte), boundary) << "byte offset " << byte;
  }
}

struct Alphabet {
  const char* name;
  std::u32string characters;
};

const Alphabet kAlphabets[] = {
    {"ASCII", U"abcxyz09 ~\x7f"},
    {"two-byte", U"\u00e9\u00df\u0080\u07ff\u0416"},
    {"three-byte", U"\u20ac\u4e2d\u0800\uffff\ufffd"},
    {"four-byte (surrogate pairs)", U"\U0001f600\U00010000\U0010ffff\U0002a6a5"},
    {"mixed", U"a\u00e9\u20ac\U0001f600b\u4e2d\U00010000\u00dfc"},
};

TEST(Utf16Offsets, EachKindOfCharacterAtEveryWordAlignment) {
  for (const Alphabet& alphabet : kAlphabets) {
    for (size_t lead = 0; lead < 8; ++lead) {
      SCOPED_TRACE(std::string(alphabet.name) + ", " + std::to_string(lead) + " ASCII bytes first");
      std::u32string text(lead, U'.');
      while (text.size() < 60) text += alphabet.characters;
      expect_all_ways(naive(text));
    }
  }
}

TEST(Utf16Offsets, EmptyAndShortTexts) {
  for (const std::u32string& text : {std::u32string(), std::u32string(U"\U0001f600"), std::u32string(U"\u00e9"),
                                     std::u32string(U"abcdefg\u20ac"), std::u32string(U"abcdefgh")}) {
    expect_all_ways(naive(text));
  }
}

TEST(Utf16Offsets, LongRandomTexts) {
  std::mt19937 random(25);
  const char32_t kinds[][2] = {{0x20, 0x7f}, {0x80, 0x7ff}, {0x800, 0xd7ff}, {0xe000, 0xffff}, {0x10000, 0x10ffff}};
  for (int round = 0; round < 20; ++round) {
    std::u32string text;
    // Runs of one kind, so that some words are all ASCII and some hold none.
    while (text.size() < 3000) {
      const auto& kind = kinds[random() % 5];
      std::uniform_int_distribution<uint32_t> pick(kind[0], kind[1]);
      for (int n = static_cast<int>(random() % 40); n >= 0; --n) text += static_cast<char32_t>(pick(random));
    }
    SCOPED_TRACE("round " + std::to_string(round));
    expect_all_ways(naive(text));
  }
}

TEST(Utf16Offsets, HighBitsCountsMarkedBytes) {
  EXPECT_EQ(Utf16Offsets::high_bits(0), 0u);
  EXPECT_EQ(Utf16Offsets::high_bits(0x8080808080808080ull), 8u);
  EXPECT_EQ(Utf16Offsets::high_bits(0x8000000000000080ull), 2u);
  EXPECT_EQ(Utf16Offsets::high_bits(0x0080008000800080ull), 4u);
}

}  // namespace
}  // namespace zv::aho_corasick
