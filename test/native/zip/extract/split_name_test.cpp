// Name splitting: Windows prefixes, both separators, "." and "..", UTF-8.
#include "zip/extract/split_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zip/open/open.h"

namespace zv::zip {
namespace {

using Parts = std::vector<std::string>;

// An empty Parts and an empty optional mean different things: "a/.." succeeds with no parts left,
// while "../x" fails.
struct SplitCase {
  const char* label;
  std::string text;
  std::optional<Parts> parts;  // empty optional: the split must fail
};

// Makes a split comparable with a table row: the parts are copied into strings of their own, and a
// failure becomes nullopt. The kind of failure is lost here, so FailureKinds calls splitName
// directly.
std::optional<Parts> split(const std::string& text) {
  auto result = splitName(text);
  if (!result.ok()) return std::nullopt;
  return Parts(result.value().begin(), result.value().end());
}

// A drive prefix is cut even with no separator after it, so C:foo\bar gives foo and bar. A UNC
// prefix takes server and share with it, so in \\server\share\..\x the ".." finds nothing to pop
// and the split fails. Without a prefix, a/b/../../c pushes a and b, pops both and keeps c; one
// more ".." would fail rather than stop at the root.
const std::vector<SplitCase> kSplitCases = {
    {"plain", "a/b/c", Parts{"a", "b", "c"}},
    {"backslashes", "dir\\sub\\f", Parts{"dir", "sub", "f"}},
    {"mixed separators", "a\\b/c", Parts{"a", "b", "c"}},
    {"root dropped", "/etc/x", Parts{"etc", "x"}},
    {"doubled separators", "a//b///c/", Parts{"a", "b", "c"}},
    {"dots dropped", "./a/./b/.", Parts{"a", "b"}},
    {"dotdot pops", "a/../x", Parts{"x"}},
    {"dotdot pops twice", "a/b/../../c", Parts{"c"}},
    {"dotdot past root", "a/../../x", std::nullopt},
    {"leading dotdot", "../x", std::nullopt},
    {"leading backslash dotdot", "..\\x", std::nullopt},
    {"dotdot after root", "/../x", std::nullopt},
    {"zip-slip", "../../../../tmp/evil.txt", std::nullopt},
    {"dotdot then name again", "a/..", Parts{}},
    {"dots in names kept", "...", Parts{"..."}},
    {"dot prefix kept", ".hidden/..x", Parts{".hidden", "..x"}},
    {"empty", "", Parts{}},
    {"root only", "/", Parts{}},
    {"backslash only", "\\", Parts{}},
    {"dot only", ".", Parts{}},
    {"dot slash", "./", Parts{}},
    {"drive", "C:\\dir\\file", Parts{"dir", "file"}},
    {"drive lower case", "c:/dir", Parts{"dir"}},
    {"drive alone", "C:", Parts{}},
    {"drive relative", "C:foo\\bar", Parts{"foo", "bar"}},
    {"drive then dotdot", "C:\\..\\x", std::nullopt},
    {"not a drive: digit", "1:/x", Parts{"1:", "x"}},
    {"not a drive: later colon", "ab:/x", Parts{"ab:", "x"}},
    {"drive only at the start", "x/C:/y", Parts{"x", "C:", "y"}},
    {"unc", "\\\\server\\share\\dir\\f", Parts{"dir", "f"}},
    {"unc forward slashes", "//server/share/f", Parts{"f"}},
    {"unc server only", "\\\\server", Parts{}},
    {"unc server and separator", "\\\\server\\", Parts{}},
    {"unc then dotdot", "\\\\server\\share\\..\\x", std::nullopt},
    {"two separators, no server", "//", Parts{}},
    {"three separators", "///a", Parts{"a"}},
    {"device", "\\\\.\\COM1\\x", Parts{"x"}},
    {"device alone", "\\\\.\\pipe", Parts{}},
    {"verbatim unc", "\\\\?\\UNC\\server\\share\\a\\b", Parts{"a", "b"}},
    {"verbatim unc forward", "//?/UNC/server/share/a", Parts{"a"}},
    {"verbatim drive", "\\\\?\\C:\\a\\b", Parts{"a", "b"}},
    {"verbatim name", "\\\\?\\Volume{x}\\a", Parts{"a"}},
    {"verbatim then dotdot", "\\\\?\\C:\\..\\a", std::nullopt},
    {"utf-8 kept", "d\xC3\xA9j\xC3\xA0/\xF0\x9F\x98\x80", Parts{"d\xC3\xA9j\xC3\xA0", "\xF0\x9F\x98\x80"}},
    {"invalid byte", "a/\xFF", std::nullopt},
    {"truncated sequence", "a\xC3", std::nullopt},
    {"overlong slash", "a\xC0\xAF..", std::nullopt},
    {"overlong three bytes", "\xE0\x80\xAF", std::nullopt},
    {"surrogate", "\xED\xA0\x80", std::nullopt},
    {"above U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
    {"stray continuation", "\x80", std::nullopt},
};

TEST(SplitName, Table) {
  for (const SplitCase& c : kSplitCases) {
    EXPECT_EQ(split(c.text), c.parts) << c.label << ": \"" << c.text << "\"";
  }
}

// Each input breaks one rule alone: 0xFF cannot occur in UTF-8, and ".." is valid text that climbs
// above the root. The expected kind therefore does not depend on which check runs first.
TEST(SplitName, FailureKinds) {
  auto bad_utf8 = splitName("\xFF");
  ASSERT_FALSE(bad_utf8.ok());
  EXPECT_EQ(bad_utf8.error(), SplitFailure::InvalidUtf8);
  auto escapes = splitName("..");
  ASSERT_FALSE(escapes.ok());
  EXPECT_EQ(escapes.error(), SplitFailure::EscapesRoot);
}

TEST(SplitName, NoPartHoldsASeparatorOrDots) {
  // Whatever the prefix forms do, the output must be safe to join.
  const std::vector<std::string> texts = {"\\\\?\\UNC\\a", "\\\\.\\", "//a/b\\c/../d", "C:..\\",
                                          "a\\\\..\\b",    "\\\\?\\", "\\\\?\\UNC\\",  "/\\/\\x"};
  for (const std::string& text : texts) {
    auto result = splitName(text);
    if (!result.ok()) continue;
    for (std::string_view part : result.value()) {
      EXPECT_FALSE(part.empty()) << text;
      EXPECT_NE(part, ".") << text;
      EXPECT_NE(part, "..") << text;
      // A part such as "..\x" would pass the three checks above, yet climb when a Windows path is
      // built from it.
      EXPECT_EQ(part.find_first_of("/\\"), std::string_view::npos) << text;
    }
  }
}

TEST(Utf8, AcceptsBoundaries) {
  EXPECT_TRUE(is_utf8_text(""));
  // The length is given because a plain literal would end at the NUL and test the empty string
  // again.
  EXPECT_TRUE(is_utf8_text(std::string("\0", 1)));
  // The edges of each encoded length: U+007F, then U+0080 and U+07FF, U+0800 and U+FFFF, U+10000
  // and U+10FFFF.
  EXPECT_TRUE(is_utf8_text("\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"));
  EXPECT_FALSE(is_utf8_text("\xC1\xBF"));
  EXPECT_FALSE(is_utf8_text("\xF5\x80\x80\x80"));
  EXPECT_FALSE(is_utf8_text("\xE2\x82"));
}

struct ModeCase {
  const char* label;
  uint32_t attributes;
  uint8_t creator;
  std::optional<uint16_t> mode;
};

TEST(UnixMode, Table) {
  // Nonzero upper 16 bits are the mode whoever the creator is. When they are 0 but the attributes
  // are not, Unix yields 0, DOS builds a mode from its own bits, and systems 10 and 255 yield
  // none. DOS read-only clears the write bits: 0664 becomes 0444, and a directory's 0775 becomes
  // 0555. The u suffix matters, since 0100755 is 0x81ED and shifted by 16 would not fit a signed
  // 32-bit int.
  const std::vector<ModeCase> cases = {
      {"no attributes", 0, kCreatorUnix, std::nullopt},
      {"no attributes, DOS", 0, kCreatorDos, std::nullopt},
      {"unix file", 0100755u << 16, kCreatorUnix, 0100755},
      {"upper bits win on DOS", 0100644u << 16 | 0x20, kCreatorDos, 0100644},
      {"upper bits win on other systems", 0120777u << 16, 11, 0120777},
      {"unix, upper bits 0", 0x20, kCreatorUnix, 0},
      {"DOS archive bit", 0x20, kCreatorDos, 0100664},
      {"DOS read-only", 0x01, kCreatorDos, 0100444},
      {"DOS read-only archive", 0x21, kCreatorDos, 0100444},
      {"DOS directory", 0x10, kCreatorDos, 040775},
      {"DOS read-only directory", 0x11, kCreatorDos, 040555},
      {"other system, lower bits only", 0x20, 10, std::nullopt},
      {"unknown system", 0x20, 255, std::nullopt},
      {"setuid kept whole", 0104755u << 16, kCreatorUnix, 0104755},
  };
  for (const ModeCase& c : cases) {
    EXPECT_EQ(unixMode(c.attributes, c.creator), c.mode) << c.label;
  }
}

TEST(EntryKindOf, Table) {
  EXPECT_EQ(entry_kind_of(0120777, "link"), EntryKind::Symlink);
  EXPECT_EQ(entry_kind_of(0120777, "link/"), EntryKind::Symlink);  // the mode decides first
  EXPECT_EQ(entry_kind_of(0120000, "x"), EntryKind::Symlink);
  // The type field decides, not the link's bits: every bit set (published
  // jars), 0xE000, a socket, a block device.
  EXPECT_EQ(entry_kind_of(0xFFFF, "META-INF/maven/"), EntryKind::Directory);
  EXPECT_EQ(entry_kind_of(0xFFFF, "x"), EntryKind::File);
  EXPECT_EQ(entry_kind_of(0xE000, "x"), EntryKind::File);
  EXPECT_EQ(entry_kind_of(0xE1ED, "d\\"), EntryKind::Directory);
  EXPECT_EQ(entry_kind_of(0140755, "socket"), EntryKind::File);
  EXPECT_EQ(entry_kind_of(0060644, "device"), EntryKind::File);
  EXPECT_EQ(entry_kind_of(std::nullopt, "dir/"), EntryKind::Directory);
  EXPECT_EQ(entry_kind_of(0100644, "dir\\"), EntryKind::Directory);
  EXPECT_EQ(entry_kind_of(040755, "dir"), EntryKind::File);  // the name decides, not the mode
  EXPECT_EQ(entry_kind_of(std::nullopt, "f"), EntryKind::File);
  EXPECT_EQ(entry_kind_of(std::nullopt, ""), EntryKind::File);
  EXPECT_EQ(entry_kind_of(0, "x"), EntryKind::File);
}

TEST(ModeToApply, OnlyModesOfFilesDirectoriesAndLinksOrOfNoType) {
  const std::vector<std::pair<std::optional<uint16_t>, std::optional<uint16_t>>> cases = {
      {std::nullopt, std::nullopt},
      {0100755, 0100755},
      {0104755, 0104755},
      {040700, 040700},
      {0120777, 0120777},
      {0, 0},
      {0600, 0600},
      {0xFFFF, std::nullopt},
      {0177777, std::nullopt},
      {0xE1ED, std::nullopt},
      {0140755, std::nullopt},
      {0060644, std::nullopt},
      {0020666, std::nullopt},
      {0010644, std::nullopt},
  };
  for (const auto& [mode, applied] : cases) {
    EXPECT_EQ(mode_to_apply(mode), applied) << (mode ? std::to_string(*mode) : "none");
  }
}

}  // namespace
}  // namespace zv::zip
