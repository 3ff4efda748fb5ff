// UTF-8 decoding with U+FFFD for each maximal subpart, and code page 437.
#include "zip/open/name_decoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::zip {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Case {
  const char* label;
  std::string bytes;
  std::string decoded;
};

TEST(Utf8DecodingTest, MaximalSubparts) {
  // Unicode 15, table 3-8 and the surrounding text, plus the usual classes.
  const std::vector<Case> cases = {
      {"ASCII", "abc", "abc"},
      {"two-byte", "\xC3\xBC", "\xC3\xBC"},
      {"three-byte", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"highest scalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"lone continuation", "a\x80z", "a" + R + "z"},
      {"two continuations", "\x80\xBF", R + R},
      {"C0 overlong", "\xC0\xAF", R + R},
      {"C1 overlong", "\xC1\xBF", R + R},
      {"E0 overlong", "\xE0\x80\x80", R + R + R},
      {"F0 overlong", "\xF0\x80\x80\x80", R + R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"F5 lead", "\xF5\x80", R + R},
      {"FF", "\xFF", R},
      {"truncated three-byte", "\xE2\x82", R},
      {"truncated four-byte at end", "\xF0\x9F\x98", R},
      {"truncated then ASCII",
       "\xF0\x9F\x98"
       "A",
       R + "A"},
      {"truncated two-byte then lead", "\xC3\xC3\xBC", R + "\xC3\xBC"},
      {"table 3-8 example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.decoded) << c.label;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.decoded) << c.label;
  }
}

TEST(Cp437DecodingTest, HighHalf) {
  const std::vector<Case> cases = {
      {"ASCII and controls", std::string("a\x01\x7F", 3), std::string("a\x01\x7F", 3)},
      {"0x80", "\x80", "\xC3\x87"},      // Ç
      {"0x81", "\x81", "\xC3\xBC"},      // ü
      {"0x9E", "\x9E", "\xE2\x82\xA7"},  // ₧
      {"0xB0", "\xB0", "\xE2\x96\x91"},  // ░
      {"0xE1", "\xE1", "\xC3\x9F"},      // ß
      {"0xE6", "\xE6", "\xC2\xB5"},      // µ
      {"0xFE", "\xFE", "\xE2\x96\xA0"},  // ■
      {"0xFF", "\xFF", "\xC2\xA0"},      // no-break space
  };
  for (const Case& c : cases) EXPECT_EQ(decode_cp437(c.bytes), c.decoded) << c.label;
}

TEST(EntryTextTest, FlagSelectsTheDecoder) {
  EXPECT_EQ(decode_entry_text("\x81", false, 0), "\xC3\xBC");
  EXPECT_EQ(decode_entry_text("\x81", true, 0), R);
  // Unix-made names without the flag: UTF-8 when they are UTF-8, as unzip,
  // 7-Zip and bsdtar read them; code page 437 otherwise, and from DOS always.
  EXPECT_EQ(decode_entry_text("\xC3\xBC", false, kUnixCreator), "\xC3\xBC");
  EXPECT_EQ(decode_entry_text("\x81", false, kUnixCreator), "\xC3\xBC");
  EXPECT_EQ(decode_entry_text("\xC3\xBC", false, 0), "\xE2\x94\x9C\xE2\x95\x9D");
}

}  // namespace
}  // namespace zv::zip
