// Central extra fields as openArchive applies them: which records change the
// entry, which make the directory unreadable (seen as "Could not find EOCD"
// for a single-directory archive), and which are skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zip/open/open.h"
#include "zip_builder.h"

namespace zv::zip {
namespace {

using ziptest::aes_extra;
using ziptest::Entry;
using ziptest::extra_record;
using ziptest::put_u16;
using ziptest::put_u32;
using ziptest::put_u64;
using ziptest::unicode_extra;
using ziptest::ZipBuilder;

// IDs are stored low byte first, which is why the reject table spells this one as \x75\x70.
constexpr uint16_t kUnicodePath = 0x7075;
constexpr uint16_t kUnicodeComment = 0x6375;

// Builds a one-entry archive and opens it. The buffer outlives the call, but the next call
// overwrites it, so finish checking one result before opening another, as UnicodeComment does.
ArchiveResult<OpenedArchive> open_one(Entry entry) {
  ZipBuilder zip;
  zip.add(std::move(entry));
  static std::string bytes;  // the opened archive points into it
  bytes = zip.build().bytes;
  return openArchive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string u64s(std::initializer_list<uint64_t> values) {
  std::string out;
  for (uint64_t v : values) put_u64(out, v);
  return out;
}

// Flags and number of times are separate arguments, so a record can announce more or fewer times
// than it holds. The data length is 1 + 4 * times, whatever the flags say.
std::string timestamp(uint8_t flags, size_t times) {
  std::string data(1, static_cast<char>(flags));
  for (size_t i = 0; i < times; ++i) put_u32(data, 1600000000u + static_cast<uint32_t>(i));
  return extra_record(0x5455, data);
}

// A well-formed record has 32 data bytes: 4 zero bytes, tag, size and 24 bytes of times, 4 + 2 + 2
// + 24. The final resize cuts or pads the data to total but leaves the size field as given, so the
// outer length and the inner fields can be wrong independently.
std::string ntfs(uint16_t tag, uint16_t size, size_t total = 32) {
  std::string data(4, '\0');
  put_u16(data, tag);
  put_u16(data, size);
  data += std::string(24, '\1');
  data.resize(total, '\0');
  return extra_record(0x000A, data);
}

struct RejectCase {
  const char* label;
  std::string extra;
};

TEST(ExtraFieldTest, RecordsThatMakeTheDirectoryUnreadable) {
  std::string unknown_cut_off;
  // Announces 10 bytes and supplies 5. An unknown ID does not excuse this, because its length is
  // what lets a reader step over it.
  put_u16(unknown_cut_off, 0xCAFE);
  put_u16(unknown_cut_off, 10);
  unknown_cut_off += "short";
  // The AES literals carry an explicit length because they contain zero bytes. The break before
  // "AE" is needed too: A and E are hex digits, so \x00AE would be read as a single escape.
  const std::vector<RejectCase> cases = {
      {"AES length 6", extra_record(0x9901, std::string("\x02\x00"
                                                        "AE\x03",
                                                        5) +
                                                "\x08")},
      {"AES length 8", aes_extra(2, 3, 8) + ""},  // replaced below
      {"AES vendor version 3", aes_extra(3, 3, 8)},
      {"AES vendor version 0", aes_extra(0, 3, 8)},
      {"AES strength 0", aes_extra(2, 0, 8)},
      {"AES strength 4", aes_extra(2, 4, 8)},
      {"AES vendor ID", extra_record(0x9901, std::string("\x02\x00"
                                                         "XY\x03\x08\x00",
                                                         7))},
      {"Unicode Path of 4 bytes", extra_record(kUnicodePath, "\x01\x00\x00\x00")},
      {"Unicode Comment of 0 bytes", extra_record(kUnicodeComment, "")},
      {"timestamp of length 0", extra_record(0x5455, "")},
      {"timestamp shorter than its flags", timestamp(0x03, 1).substr(0, 4 + 1 + 4) + "xyz"},
      {"timestamp of length 9 announcing one time", timestamp(0x01, 2)},
      {"NTFS length 31", ntfs(1, 24, 31)},
      {"NTFS length 36", ntfs(1, 24, 36)},
      {"NTFS tag 2", ntfs(2, 24)},
      {"NTFS attribute size 20", ntfs(1, 20)},
      {"unknown record cut off", unknown_cut_off},
      {"known ID without a length", std::string("\x01\x00\x07", 3)},
      {"Unicode Path ID without a length", std::string("\x75\x70\x00", 3)},
  };
  for (const RejectCase& c : cases) {
    std::string extra = c.extra;
    if (std::string(c.label) == "AES length 8") {
      // Well-formed AES data is 7 bytes: version 2, vendor ID 2, strength 1, method 2. The extra
      // zero at the end makes it 8.
      extra = extra_record(0x9901, std::string("\x02\x00"
                                               "AE\x03\x08\x00\x00",
                                               8));
    }
    // The timestamp-shape case needs a consistent outer length.
    if (std::string(c.label) == "timestamp shorter than its flags") {
      // Flags 0x03 announce two times, 1 + 2 * 4 = 9 bytes. The row's own extra leaves "xyz"
      // behind a record of 5 data bytes; here the three bytes belong to the record, so only the
      // timestamp's shape is at issue.
      std::string data(1, '\x03');
      put_u32(data, 1);
      data += "xyz";  // 8 bytes: announced 9
      extra = extra_record(0x5455, data);
    }
    auto opened = open_one({.name = "e", .content = "x", .central_extra = extra});
    ASSERT_FALSE(opened.ok()) << c.label;
    EXPECT_EQ(opened.error().display(), "invalid Zip archive: Could not find EOCD") << c.label;
  }
}

TEST(ExtraFieldTest, RecordsThatAreSkipped) {
  // A lone byte, or an unknown ID with too little left for its length, is ignored at the end of
  // the field; the reject table shows that a known ID in the same place is refused. Timestamps
  // with 5 data bytes pass with flags 0x00, 0x01 and 0x07 alike. The one with 13 passes because 1
  // + 3 * 4 agrees with flags 0x07, while 9 bytes with flags 0x01 are refused.
  const std::vector<RejectCase> cases = {
      {"nothing", ""},
      {"one trailing byte", "\x01"},
      {"unknown ID without a length", std::string("\xFE\xCA\x05", 3)},
      {"padding record 0xA11E", extra_record(0xA11E, std::string(7, '\0'))},
      {"zero-type record", extra_record(0x0000, "")},
      {"Info-ZIP uid/gid", extra_record(0x7875, std::string("\x01\x04\xe9\x03\x00\x00\x04\xe9\x03\x00\x00", 11))},
      {"central timestamp, modification time only", timestamp(0x01, 1)},
      {"central timestamp whose flags announce three times", timestamp(0x07, 1)},
      {"local-style timestamp with all three times", timestamp(0x07, 3)},
      {"timestamp with no flags but one time", timestamp(0x00, 1)},
      {"NTFS times", ntfs(1, 24)},
      {"ZIP64 field not needed and short", extra_record(0x0001, "")},
  };
  for (const RejectCase& c : cases) {
    Entry entry{.name = "e", .content = "x", .central_extra = c.extra};
    auto opened = open_one(entry);
    ASSERT_TRUE(opened.ok()) << c.label;
    EXPECT_EQ(opened->entries[0].name, "e") << c.label;
  }
}

TEST(ExtraFieldTest, Zip64ValuesReplaceOnlyMarkedFields) {
  // The builder writes sizes 8 and offset 0; a 24-byte field overrides all.
  {
    // No header field is marked with 0xFFFFFFFF here, yet the sizes are replaced, because the
    // field is long enough for all three values.
    Entry entry{.name = "big",
                .content = "12345678",
                .central_extra = extra_record(0x0001, u64s({5'000'000'000ull, 4'000'000'000ull, 0}))};
    auto opened = open_one(entry);
    ASSERT_TRUE(opened.ok());
    const EntryRecord& record = opened->entries[0];
    EXPECT_TRUE(record.large_file);
    EXPECT_EQ(record.uncompressed_size, 5'000'000'000ull);
    EXPECT_EQ(record.compressed_size, 4'000'000'000ull);
  }
  {
    // A short field is read only for the values the header marks.
    Entry entry{.name = "big",
                .content = "12345678",
                .central_extra = extra_record(0x0001, u64s({6'000'000'000ull})),
                .uncompressed_size_override = 0xFFFFFFFFull};
    auto opened = open_one(entry);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->entries[0].uncompressed_size, 6'000'000'000ull);
    EXPECT_EQ(opened->entries[0].compressed_size, 8u);
  }
  {
    // Values are stored without gaps. The uncompressed size is not marked, so the first eight
    // bytes belong to the compressed size.
    Entry entry{.name = "big",
                .content = "12345678",
                .central_extra = extra_record(0x0001, u64s({7'000'000'000ull})),
                .compressed_size_override = 0xFFFFFFFFull};
    auto opened = open_one(entry);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->entries[0].compressed_size, 7'000'000'000ull);
    EXPECT_EQ(opened->entries[0].uncompressed_size, 8u);
  }
  // Three marked values take 24 bytes. Length 0 holds nothing, and 7, 15 and 23 end one byte short
  // of the first, second and third value.
  for (size_t length : {0u, 7u, 15u, 23u}) {
    // All three marked: every value must be there (yauzl's failure set).
    Entry entry{.name = "e",
                .content = "",
                .central_extra = extra_record(0x0001, u64s({0, 0, 0}).substr(0, length)),
                .uncompressed_size_override = 0xFFFFFFFFull,
                .compressed_size_override = 0xFFFFFFFFull,
                .local_offset_override = 0xFFFFFFFFull};
    EXPECT_FALSE(open_one(entry).ok()) << length;
  }
}

TEST(ExtraFieldTest, Zip64LocalHeaderPositionGetsTheArchiveOffset) {
  // The 64 bytes in front and the first entry both push the second header away from 0, so a
  // position that leaves out either of them cannot match.
  ZipBuilder zip({.prefix = std::string(64, '#')});
  zip.add({.name = "pad", .content = std::string(40, 'p')});
  zip.add({.name = "z", .content = "zz", .zip64 = true});
  const auto image = zip.build();
  auto opened = openArchive(reinterpret_cast<const uint8_t*>(image.bytes.data()), image.bytes.size());
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->entries[1].local_header_position, image.local_headers[1]);
}

TEST(ExtraFieldTest, AesFieldReplacesTheMethod) {
  // Method 99 in the header only announces AES; the compression method is the one inside the
  // field. Both method and method_raw must therefore show 93, with 99 gone. Flag bit 0 is ZIP's
  // encryption bit.
  auto opened =
      open_one({.name = "secret", .content = "x", .method = 99, .flags = 1, .central_extra = aes_extra(1, 3, 93)});
  ASSERT_TRUE(opened.ok());
  const EntryRecord& record = opened->entries[0];
  ASSERT_TRUE(record.aes.has_value());
  EXPECT_EQ(record.aes->vendor_version, 1);
  EXPECT_EQ(record.aes->strength, 3);
  EXPECT_EQ(record.aes->real_method, 93);
  EXPECT_EQ(record.method, MethodKind::Zstd);
  EXPECT_EQ(record.method_raw, 93);
  EXPECT_TRUE(record.encrypted);
}

TEST(ExtraFieldTest, UnicodePathReplacesTheName) {
  const std::string raw = "File 4 - \x86.txt";
  auto opened = open_one(
      {.name = raw, .content = "x", .central_extra = unicode_extra(kUnicodePath, raw, "File 4 - \xC3\xA5.txt")});
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->entries[0].name, "File 4 - \xC3\xA5.txt");
  EXPECT_EQ(opened->entries[0].raw_name, raw);
  // This flag is what shows that the field was used: in CP437 the raw byte 0x86 is also å, so the
  // name alone would read the same without the field.
  EXPECT_TRUE(opened->entries[0].utf8_names);
}

// A record with a foreign CRC or bad text is dropped and the archive still opens, with the name
// decoded from CP437. In the second row the CRC fits, but 0xE9 opens a three-byte sequence that
// "." cannot continue.
TEST(ExtraFieldTest, UnicodePathThatDoesNotBelongIsIgnored) {
  struct Case {
    const char* label;
    std::string extra;
  };
  const std::string raw = "caf\x82.txt";
  const std::vector<Case> cases = {
      {"CRC of another name", unicode_extra(kUnicodePath, "other", "x.txt")},
      {"text not UTF-8", unicode_extra(kUnicodePath, raw, "caf\xE9.txt")},
  };
  for (const Case& c : cases) {
    auto opened = open_one({.name = raw, .content = "x", .central_extra = c.extra});
    ASSERT_TRUE(opened.ok()) << c.label;
    EXPECT_EQ(opened->entries[0].name, "caf\xC3\xA9.txt") << c.label;  // CP437 0x82 is é
    EXPECT_FALSE(opened->entries[0].utf8_names) << c.label;
  }
}

TEST(ExtraFieldTest, LaterUnicodePathFieldsWin) {
  // yauzl's unicode-path-extra-field.zip in miniature: an empty text, one
  // that is not UTF-8, one with another CRC, then the real one.
  const std::string raw = "raw";
  // The first record already has the right CRC, so a reader that stopped at the first match would
  // end up with its empty text.
  const std::string extra = unicode_extra(kUnicodePath, raw, "") + unicode_extra(kUnicodePath, raw, "\xFF", 2) +
                            unicode_extra(kUnicodePath, "nope", "wrong") +
                            unicode_extra(kUnicodePath, raw, "\xE4\xB8\x83.txt");
  auto opened = open_one({.name = raw, .content = "x", .central_extra = extra});
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->entries[0].name, "\xE4\xB8\x83.txt");
}

TEST(ExtraFieldTest, UnicodeComment) {
  const std::string raw_comment = "r\x82sum\x82";
  // The added "!" tells the two sources apart: decoded from CP437, the raw comment gives the same
  // word without it, so equality proves that the text came from the field.
  auto matching = open_one({.name = "n",
                            .content = "x",
                            .central_extra = unicode_extra(kUnicodeComment, raw_comment, "r\xC3\xA9sum\xC3\xA9!"),
                            .comment = raw_comment});
  ASSERT_TRUE(matching.ok());
  EXPECT_EQ(matching->entries[0].comment, "r\xC3\xA9sum\xC3\xA9!");
  EXPECT_FALSE(matching->entries[0].utf8_names);  // only a path field sets the flag
  // A CRC-32 over the decoded comment identifies it too.
  auto decoded = open_one({.name = "n",
                           .content = "x",
                           .central_extra = unicode_extra(kUnicodeComment, "r\xC3\xA9sum\xC3\xA9", "fixed"),
                           .comment = raw_comment});
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->entries[0].comment, "fixed");
  // This CRC fits neither the raw nor the decoded comment, so the CP437 decoding stays, with each
  // 0x82 turned into é.
  auto foreign = open_one({.name = "n",
                           .content = "x",
                           .central_extra = unicode_extra(kUnicodeComment, "other", "ignored"),
                           .comment = raw_comment});
  ASSERT_TRUE(foreign.ok());
  EXPECT_EQ(foreign->entries[0].comment, "r\xC3\xA9sum\xC3\xA9");
}

}  // namespace
}  // namespace zv::zip
