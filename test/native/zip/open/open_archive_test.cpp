// openArchive over crafted archives: the end search and each of its error
// texts, ZIP64 records, the central directory, the entry table.
#include <errno.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "zip/open/open.h"
#include "zip_builder.h"

namespace zv::zip {
namespace {

using ziptest::Entry;
using ziptest::Options;
using ziptest::patch_u16;
using ziptest::patch_u32;
using ziptest::patch_u64;
using ziptest::put_u16;
using ziptest::put_u32;
using ziptest::put_u64;
using ziptest::ZipBuilder;
using ziptest::ZipImage;

// Callers often pass a temporary, as in open(zip.build().bytes), which is gone once the statement
// ends. What they read from the result afterwards must therefore not point into the buffer.
ArchiveResult<OpenedArchive> open(const std::string& bytes) {
  return openArchive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The display text of the failure, or "opened".
std::string outcome(const std::string& bytes) {
  auto opened = open(bytes);
  return opened.ok() ? "opened" : opened.error().display();
}

std::vector<std::string> names_of(const OpenedArchive& archive) {
  std::vector<std::string> names;
  for (const EntryRecord& record : archive.entries) names.push_back(record.name);
  return names;
}

// A classic end record with the given fields.
std::string end_record(uint16_t entries, uint32_t directory_offset, uint16_t comment_len = 0,
                       uint32_t directory_size = 0) {
  // The fields add up to 22 bytes, the smallest end record: 4 + 2 + 2 + 2 + 2 + 4 + 4 + 2. The
  // entry count goes in twice, as entries on this disk (byte 8) and in total (byte 10). Only the
  // length of the comment is written; a caller that wants comment bytes appends them, and a length
  // without them makes a record that runs past the buffer.
  std::string out;
  put_u32(out, 0x06054b50);
  put_u16(out, 0);
  put_u16(out, 0);
  put_u16(out, entries);
  put_u16(out, entries);
  put_u32(out, directory_size);
  put_u32(out, directory_offset);
  put_u16(out, comment_len);
  return out;
}

ZipImage two_entry_archive(Options options = {}) {
  ZipBuilder zip(std::move(options));
  zip.add({.name = "a.txt", .content = "alpha"});
  zip.add({.name = "dir/b.txt", .content = std::string(300, 'b'), .method = 8});
  return zip.build();
}

// Forces zip64_end whatever the caller passed, so tests can dereference zip64_record and
// zip64_locator of the image without checking them. Only the second entry asks for a ZIP64 field
// of its own.
ZipImage zip64_archive(Options options = {}) {
  options.zip64_end = true;
  ZipBuilder zip(std::move(options));
  zip.add({.name = "one", .content = "1"});
  zip.add({.name = "two", .content = "22", .zip64 = true});
  return zip.build();
}

// Compared together with the detail text, so a failure of another kind with the same detail would
// still fail the test.
const std::string kMalformed = "invalid Zip archive: ";

TEST(ArchiveErrorTest, DisplayTexts) {
  EXPECT_EQ(ArchiveError::malformed("Could not find EOCD").display(), "invalid Zip archive: Could not find EOCD");
  EXPECT_EQ(ArchiveError::unsupported("Password required to decrypt file", FailureTag::Encrypted).display(),
            "unsupported Zip archive: Password required to decrypt file");
  EXPECT_EQ(ArchiveError::entry_not_found().display(), "specified file not found in archive");
  EXPECT_EQ(ArchiveError::wrong_password().display(), "provided password is incorrect");
  EXPECT_EQ(ArchiveError::method_unsupported(7).display(), "compression method not supported: 7");
  EXPECT_EQ(ArchiveError::method_unsupported(65535).display(), "compression method not supported: 65535");
  EXPECT_EQ(ArchiveError::io(IoError::custom("Invalid checksum", FailureTag::Checksum)).display(),
            "i/o error: Invalid checksum");
  EXPECT_EQ(ArchiveError::io(IoError::from_errno(2)).display(), "i/o error: No such file or directory (os error 2)");
  EXPECT_EQ(ArchiveError::io(IoError::from_errno(13)).display(), "i/o error: Permission denied (os error 13)");
  EXPECT_EQ(ArchiveError::malformed("x").kind(), ArchiveError::Kind::Malformed);
  EXPECT_EQ(ArchiveError::method_unsupported(12).method(), 12);
}

// The reason is the errno's name for a system failure and the tag's name
// otherwise, whatever the text says.
TEST(ArchiveErrorTest, ReasonComesFromTheErrnoOrTheTag) {
  EXPECT_EQ(ArchiveError::io(IoError::from_errno(ENOENT)).reason(), "ENOENT");
  EXPECT_EQ(ArchiveError::io(IoError::from_errno(EACCES, "open", "/x")).reason(), "EACCES");
  EXPECT_EQ(ArchiveError::io(IoError::from_errno(100000)).reason(), "UNKNOWN");
  EXPECT_EQ(ArchiveError::io(IoError::custom("Invalid checksum", FailureTag::Checksum)).reason(), "ZIP_CHECKSUM");
  EXPECT_EQ(ArchiveError::io(IoError::custom("Invalid checksum", FailureTag::Corrupt)).reason(), "ZIP_CORRUPT");
  EXPECT_EQ(ArchiveError::malformed("Could not find EOCD").reason(), "ZIP_CORRUPT");
  EXPECT_EQ(ArchiveError::wrong_password().reason(), "ZIP_ENCRYPTED");
  EXPECT_EQ(ArchiveError::method_unsupported(7).reason(), "ZIP_UNSUPPORTED_METHOD");
  EXPECT_EQ(ArchiveError::entry_not_found().reason(), "ZIP_ENTRY_NOT_FOUND");
  EXPECT_EQ(ArchiveError::aborted().reason(), "ABORT_ERR");
}

// The unsupported rows include gaps between known numbers, such as 10 between 9 and 12, so a
// mapping by range instead of by exact number would be caught.
TEST(MethodKindTest, MapsKnownNumbersOnly) {
  const std::vector<std::pair<uint16_t, MethodKind>> table = {
      {0, MethodKind::Stored},       {8, MethodKind::Deflate},      {9, MethodKind::Deflate64},
      {12, MethodKind::BZip2},       {14, MethodKind::Lzma},        {93, MethodKind::Zstd},
      {95, MethodKind::Xz},          {98, MethodKind::Ppmd},        {99, MethodKind::Aes},
      {1, MethodKind::Unsupported},  {6, MethodKind::Unsupported},  {10, MethodKind::Unsupported},
      {97, MethodKind::Unsupported}, {200, MethodKind::Unsupported}};
  for (const auto& [raw, kind] : table) EXPECT_EQ(method_kind_of(raw), kind) << raw;
}

// Each row: a buffer and the text opening must fail with.
struct FailureCase {
  const char* label;
  std::string bytes;
  std::string expected;
};

// The search tries end signatures from the end of the buffer downwards, so in the cases with two
// records the one written last is judged first. The error that survives depends on that order.
std::vector<FailureCase> end_search_failures() {
  std::vector<FailureCase> cases;
  cases.push_back({"empty buffer", "", "Could not find EOCD"});
  cases.push_back({"no signature", std::string(1000, 'P'), "Could not find EOCD"});
  // 4 + 17 = 21 bytes, one short of a complete end record.
  cases.push_back(
      {"signature with 17 bytes", std::string("PK\x05\x06", 4) + std::string(17, '\0'), "Unexpected end of EOCD"});
  {
    // The record announces 10 comment bytes and only 5 follow.
    std::string bytes = end_record(0, 0, 10) + "short";
    cases.push_back({"comment past the end", bytes, "EOCD comment exceeds file boundary"});
  }
  {
    // The end record sits at byte 40 and states offset 40. With one entry declared, the directory
    // must start strictly below the record, so equality is already an error.
    std::string bytes = std::string(40, 'x') + end_record(1, 40);
    cases.push_back({"directory offset at the end record", bytes, "Invalid CDFH offset in EOCD"});
  }
  {
    std::string bytes = std::string(40, 'x') + end_record(1, 41);
    cases.push_back({"directory offset past the end record", bytes, "Invalid CDFH offset in EOCD"});
  }
  {
    // Offset 0 is in range here, but the 40 bytes between it and the end record hold no central
    // header signature.
    std::string bytes = std::string(40, 'x') + end_record(1, 0);
    cases.push_back({"no central header", bytes, "No CDFH found"});
  }
  {
    // A lone end record's truncation error is overwritten by a later,
    // lower candidate's structural error.
    std::string bytes = std::string(40, 'x') + end_record(1, 40) + std::string("PK\x05\x06", 4) + "abc";
    // The buffer is 40 + 22 + 7 bytes. The signature at byte 62 has only 7 of its 22 bytes and
    // gives the truncation error; the record at byte 40 then states offset 40, and its error takes
    // over.
    cases.push_back({"truncation then bad offset", bytes, "Invalid CDFH offset in EOCD"});
  }
  {
    // ...but a lower candidate's truncation-type error never replaces it.
    std::string stray = end_record(1, 0, 0xFFFF);
    // The upper record starts at 22 + 10 = 32 and states offset 100, a structural error. The stray
    // record at byte 0 is examined next and claims 65,535 comment bytes with only 32 left in the
    // buffer.
    std::string bytes = stray + std::string(10, 'x') + end_record(1, 100);
    cases.push_back({"bad offset then comment overflow", bytes, "Invalid CDFH offset in EOCD"});
  }
  {
    // The first truncation-type error is kept when only those occur.
    std::string bytes = end_record(1, 0, 0xFFFF) + std::string("PK\x05\x06", 4) + "abc";
    // The signature at byte 22 is tried first, with 7 bytes left, so its text stays; the comment
    // overflow of the record at byte 0 comes second and is dropped.
    cases.push_back({"two truncation errors", bytes, "Unexpected end of EOCD"});
  }
  {
    // A central directory that fails to read is never reported.
    ZipBuilder zip;
    // The end record itself is fine here. The failure happens while reading the header it leads
    // to, so the search moves on, finds no other candidate and ends with the general text.
    zip.add({.name = "secret", .content = "x", .method = 99});
    cases.push_back({"method 99 without AES field", zip.build().bytes, "Could not find EOCD"});
  }
  return cases;
}

TEST(EndSearchTest, FailureTexts) {
  for (const FailureCase& c : end_search_failures()) {
    EXPECT_EQ(outcome(c.bytes), kMalformed + c.expected) << c.label;
  }
}

TEST(EndSearchTest, EmptyArchiveWhateverItsOffset) {
  // With zero entries the directory offset is not held against the record's position: 12345678 is
  // far beyond this 22-byte buffer and is still accepted.
  for (uint32_t offset : {0u, 5u, 12345678u}) {
    auto opened = open(end_record(0, offset));
    ASSERT_TRUE(opened.ok()) << offset;
    EXPECT_TRUE(opened->entries.empty());
    EXPECT_EQ(opened->archive_offset, 0u);
  }
  // The record sits at byte 30 and states that an empty directory lies at 10, so 30 - 10 = 20
  // bytes are taken as prepended. In the loop above the record sits at 0, below any non-zero
  // stated offset, and the archive offset stays 0.
  auto padded = open(std::string(30, 'z') + end_record(0, 10));
  ASSERT_TRUE(padded.ok());
  EXPECT_EQ(padded->archive_offset, 20u);
}

TEST(EndSearchTest, TrailingJunkAndTruncatedTopCandidate) {
  ZipImage image = two_entry_archive({.trailer = std::string(189, '\x55')});
  EXPECT_EQ(outcome(image.bytes), "opened");
  // A stray end signature in the last bytes is skipped over.
  EXPECT_EQ(outcome(two_entry_archive().bytes + std::string("PK\x05\x06", 4) + "xyz"), "opened");
}

TEST(EndSearchTest, ArchiveCommentIsKept) {
  auto opened = open(two_entry_archive({.archive_comment = "hello comment"}).bytes);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->comment, "hello comment");
}

TEST(EndSearchTest, PrependedDataShiftsEveryLocalHeader) {
  // The same entries are built with and without 100 bytes in front. The builder leaves the stored
  // offsets relative to the archive, so the reader has to find the shift itself and add it to each
  // position it returns.
  const ZipImage plain = two_entry_archive();
  const ZipImage shifted = two_entry_archive({.prefix = std::string(100, '\x7f')});
  auto a = open(plain.bytes);
  auto b = open(shifted.bytes);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a->archive_offset, 0u);
  EXPECT_EQ(b->archive_offset, 100u);
  EXPECT_EQ(b->directory_start, a->directory_start + 100);
  ASSERT_EQ(b->entries.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(a->entries[i].local_header_position, plain.local_headers[i]);
    EXPECT_EQ(b->entries[i].local_header_position, a->entries[i].local_header_position + 100);
  }
}

TEST(EndSearchTest, DamagedLaterDirectoryFallsBackToEarlierOne) {
  const ZipImage first = two_entry_archive();
  ZipBuilder later_zip({.prefix = first.bytes});
  // The content is 50 bytes longer than the whole first archive. The offset of the later
  // directory, even when taken as a plain file position, then lies past the first archive, and the
  // first archive's central headers cannot be mistaken for it.
  later_zip.add({.name = "later.txt", .content = std::string(first.bytes.size() + 50, 'L')});
  ZipImage later = later_zip.build();
  // Checked before the damage: while both directories are readable, the one nearest the end of the
  // file wins.
  ASSERT_EQ(names_of(*open(later.bytes)), std::vector<std::string>({"later.txt"}));
  // Method 99 without an AES field: the later directory is unreadable.
  patch_u16(later.bytes, later.central_headers[0] + 10, 99);
  // The upper end record now leads to an unreadable directory, so the search continues down to the
  // end record inside the prefix. That archive starts at byte 0 of the file, hence the archive
  // offset of 0.
  auto opened = open(later.bytes);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(names_of(*opened), std::vector<std::string>({"a.txt", "dir/b.txt"}));
  EXPECT_EQ(opened->archive_offset, 0u);
}

TEST(EndSearchTest, CountBeyondTheDirectoryMakesItUnreadable) {
  ZipImage image = two_entry_archive();
  // Bytes 8 and 10 of the end record are the entry counts for this disk and in total. Both say 3
  // while two headers exist, so the third read fails and the whole directory is given up rather
  // than opened with two entries.
  patch_u16(image.bytes, image.end_record + 8, 3);
  patch_u16(image.bytes, image.end_record + 10, 3);
  EXPECT_EQ(outcome(image.bytes), kMalformed + "Could not find EOCD");
  ZipImage disks = two_entry_archive();
  patch_u16(disks.bytes, disks.end_record + 6, 1);  // directory on another disk
  EXPECT_EQ(outcome(disks.bytes), kMalformed + "Could not find EOCD");
}

TEST(EndSearchTest, CountUsesEntriesOnThisDisk) {
  // Only the entries-on-this-disk field says how many headers to read.
  ZipImage image = two_entry_archive();
  // The total at byte 10 stays 2. The mismatch is accepted, and the table simply ends after the
  // first header.
  patch_u16(image.bytes, image.end_record + 8, 1);
  auto opened = open(image.bytes);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(names_of(*opened), std::vector<std::string>({"a.txt"}));
}

// --- ZIP64 ---

TEST(Zip64Test, OpensWithRecordsAndExtensibleData) {
  auto opened = open(zip64_archive({.zip64_extensible = "EXTDATA!"}).bytes);
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  EXPECT_EQ(names_of(*opened), std::vector<std::string>({"one", "two"}));
  EXPECT_EQ(opened->zip64_extensible_data, "EXTDATA!");
  // The archive has a ZIP64 end record, but large_file is a property of the entry: it is set for
  // the one with its own ZIP64 field, even though its size is only 2.
  EXPECT_FALSE(opened->entries[0].large_file);
  EXPECT_TRUE(opened->entries[1].large_file);
  EXPECT_EQ(opened->entries[1].uncompressed_size, 2u);
}

TEST(Zip64Test, PrependedDataFindsTheRecordAboveTheStatedOffset) {
  // The locator states a position that is 77 bytes too low. The distance to the place where the
  // record is really found becomes the archive offset, which is then added to the local header
  // positions.
  const ZipImage image = zip64_archive({.prefix = std::string(77, 'q')});
  auto opened = open(image.bytes);
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  EXPECT_EQ(opened->archive_offset, 77u);
  EXPECT_EQ(opened->entries[1].local_header_position, image.local_headers[1]);
}

std::vector<FailureCase> zip64_failures() {
  std::vector<FailureCase> cases;
  auto with = [&](const char* label, auto mutate, std::string expected, Options options = {}) {
    // Each case gets a fresh valid archive, and the mutation patches it in place without changing
    // its length, so positions stored in the image still hold afterwards.
    ZipImage image = zip64_archive(std::move(options));
    mutate(image);
    cases.push_back({label, image.bytes, std::move(expected)});
  };
  // Byte 8 of the locator holds the 64-bit position of the ZIP64 record, which must be strictly
  // below the locator.
  with(
      "locator points at itself", [](ZipImage& z) { patch_u64(z.bytes, *z.zip64_locator + 8, *z.zip64_locator); },
      "Invalid EOCD64 Locator CD offset");
  with(
      "locator points past itself", [](ZipImage& z) { patch_u64(z.bytes, *z.zip64_locator + 8, ~uint64_t{0}); },
      "Invalid EOCD64 Locator CD offset");
  // Byte 16 of the locator is the total number of disks.
  with(
      "two disks", [](ZipImage& z) { patch_u32(z.bytes, *z.zip64_locator + 16, 2); },
      "Multi-disk ZIP files are not supported");
  with(
      "no record signature", [](ZipImage& z) { patch_u32(z.bytes, *z.zip64_record, 0x06064b51); },
      "Could not find EOCD64");
  // The size field at byte 4 does not count the first 12 bytes of the record, so a record without
  // extensible data, 56 bytes long, states 44. The lower limit tested here is 40, not 44.
  with(
      "record size 39", [](ZipImage& z) { patch_u64(z.bytes, *z.zip64_record + 4, 39); }, "Low EOCD64 record size");
  with(
      "record size 0", [](ZipImage& z) { patch_u64(z.bytes, *z.zip64_record + 4, 0); }, "Low EOCD64 record size");
  // 40 passes the size check and fails only the exact-length check.
  with(
      "record size 40", [](ZipImage& z) { patch_u64(z.bytes, *z.zip64_record + 4, 40); },
      "Invalid EOCD64: inconsistent length");
  // 12 + 45 = 57 bytes, one more than the 56 between the record's start and the locator.
  with(
      "record size past the locator", [](ZipImage& z) { patch_u64(z.bytes, *z.zip64_record + 4, 45); },
      "EOCD64 extends beyond EOCD64 locator");
  // Adding 12 to this value in 64 bits would wrap round to 11, which would look like a short
  // record. The expected text requires the comparison to hold up at that extreme.
  with(
      "record size huge", [](ZipImage& z) { patch_u64(z.bytes, *z.zip64_record + 4, ~uint64_t{0}); },
      "EOCD64 extends beyond EOCD64 locator");
  // Four extensible bytes make the correct size 48. A stated 44 ends the record 4 bytes before the
  // locator, and such a gap is refused just like an overlap.
  with("record shorter than its place", [](ZipImage& z) { patch_u64(z.bytes, *z.zip64_record + 4, 44); },
       "Invalid EOCD64: inconsistent length", {.zip64_extensible = "1234"});
  // Byte 20 is the disk that holds the directory; the locator names disk 0.
  with(
      "directory disk differs from the locator's", [](ZipImage& z) { patch_u32(z.bytes, *z.zip64_record + 20, 1); },
      "Invalid EOCD64: inconsistency with Locator data");
  with(
      "entry count beyond the bytes in front",
      [](ZipImage& z) {
        // Byte 24 is the count for this disk and byte 32 the total. With a harmless 1 in the
        // first, the failure shows that the bound is applied to the total.
        patch_u64(z.bytes, *z.zip64_record + 24, 1);
        patch_u64(z.bytes, *z.zip64_record + 32, ~uint64_t{0});
      },
      "Invalid EOCD64: inconsistent number of files");
  with(
      "directory offset beyond the record",
      [](ZipImage& z) { patch_u64(z.bytes, *z.zip64_record + 48, *z.zip64_record + 1); },
      "Invalid EOCD64: inconsistent number of files");
  {
    // A ZIP64 record signature right in front of the locator, too close to
    // the end of the buffer for its 56 bytes.
    ZipImage z = zip64_archive();
    std::string bytes =
        z.bytes.substr(0, *z.zip64_locator - 4) + std::string("PK\x06\x06", 4) + z.bytes.substr(*z.zip64_locator);
    // The signature replaces the last 4 bytes of the record, so the locator keeps its position.
    // From the signature to the end of the buffer there are 4 + 20 + 22 = 46 bytes, fewer than the
    // 56 needed.
    const size_t locator = *z.zip64_locator;
    patch_u64(bytes, locator + 8, locator - 4);
    cases.push_back({"record truncated by the buffer end", bytes, "Unexpected end of EOCD64"});
  }
  {
    // When no occurrence is acceptable, the highest one's error counts:
    // here the stated record is damaged one way and a later stray
    // signature fails the length check.
    ZipImage z = zip64_archive({.zip64_extensible = std::string("PK\x06\x06", 4) + std::string(60, 'z')});
    // The stated record alone would give the low-size text. The stray signature lies higher, in
    // the extensible data, and its size field is read from eight 'z' bytes: a huge number that
    // runs past the locator.
    patch_u64(z.bytes, *z.zip64_record + 4, 39);
    cases.push_back({"highest occurrence's error", z.bytes, "EOCD64 extends beyond EOCD64 locator"});
  }
  return cases;
}

TEST(Zip64Test, FailureTexts) {
  for (const FailureCase& c : zip64_failures()) {
    EXPECT_EQ(outcome(c.bytes), kMalformed + c.expected) << c.label;
  }
}

TEST(Zip64Test, EntriesOnDiskAboveTotalMakesDirectoryUnreadable) {
  ZipImage z = zip64_archive();
  // Three entries on this disk against a total of two. This is not one of the record checks with a
  // text of their own; it only surfaces as an unreadable directory.
  patch_u64(z.bytes, *z.zip64_record + 24, 3);
  EXPECT_EQ(outcome(z.bytes), kMalformed + "Could not find EOCD");
}

TEST(Zip64Test, NotTriedWithoutMarkersOrLocator) {
  // Plain end record values: a locator-shaped block in front is ignored.
  ZipImage z = zip64_archive();
  // Overwrites the end record's markers with the real count, directory size and offset. The size
  // is the distance from the directory's start to the ZIP64 record, which directly follows it.
  patch_u16(z.bytes, z.end_record + 8, 2);
  patch_u16(z.bytes, z.end_record + 10, 2);
  patch_u32(z.bytes, z.end_record + 12, static_cast<uint32_t>(*z.zip64_record - z.directory_start));
  patch_u32(z.bytes, z.end_record + 16, static_cast<uint32_t>(z.directory_start));
  patch_u32(z.bytes, *z.zip64_locator + 16, 9);  // would be refused as multi-disk if read
  EXPECT_EQ(outcome(z.bytes), "opened");
}

TEST(Zip64Test, RecordSize40PassesTheSizeCheck) {
  // A record of size 40 occupies 52 bytes, so its 64-bit directory offset
  // field (bytes 48 to 55) runs into the locator, whose signature becomes the
  // offset's high half: it passes every check up to the entry-count bound,
  // which such an offset can never meet. Size 39 stops at the size check.
  ZipBuilder zip;
  zip.add({.name = "far.txt", .content = "far"});
  ZipImage small = zip.build();
  // Drops the end record of a plain archive so that the ZIP64 record can start right behind its
  // directory.
  std::string bytes = small.bytes.substr(0, small.end_record);
  const uint64_t record_position = bytes.size();
  put_u32(bytes, 0x06064b50);
  put_u64(bytes, 40);
  put_u16(bytes, 45);
  put_u16(bytes, 45);
  put_u32(bytes, 0);
  put_u32(bytes, 0);
  put_u64(bytes, 1);
  put_u64(bytes, 1);
  put_u64(bytes, small.end_record - small.directory_start);
  put_u32(bytes, static_cast<uint32_t>(small.directory_start));  // low half of the offset
  put_u32(bytes, 0x07064b50);                                    // the locator, 52 bytes into the record
  put_u32(bytes, 0);
  put_u64(bytes, record_position);
  put_u32(bytes, 1);
  bytes += end_record(0xFFFF, 0xFFFFFFFF);
  EXPECT_EQ(outcome(bytes), kMalformed + "Invalid EOCD64: inconsistent number of files");
  // The same bytes with size 39 give a different text, which shows that the size check runs before
  // the entry-count bound.
  patch_u64(bytes, record_position + 4, 39);
  EXPECT_EQ(outcome(bytes), kMalformed + "Low EOCD64 record size");
}

// --- the central directory ---

TEST(CentralDirectoryTest, RecordFields) {
  ZipBuilder zip;
  // The high byte of version_made_by is the creating system and the low byte the version, so this
  // splits into 3 and 63. The Unix mode occupies the upper 16 bits of the external attributes.
  zip.add({.name = "plain",
           .content = "data",
           .version_made_by = (3 << 8) | 63,
           .external_attributes = 0100755u << 16,
           .comment = "file comment"});
  // 0x000B sets bits 0, 1 and 3: encrypted, end-of-stream marker (as used by LZMA) and data
  // descriptor. A DOS date of 0 has month 0 and day 0, which is no date, so modified must be
  // empty.
  zip.add({.name = "flags",
           .content = "x",
           .method = 14,
           .flags = 0x000B,
           .version_made_by = 20,
           .dos_time = 0,
           .dos_date = 0});
  zip.add({.name = "future-system",
           .content = "y",
           .version_made_by = (30 << 8) | 10,
           .dos_date = ((2021 - 1980) << 9) | (2 << 5) | 29});  // 2021-02-29 does not exist
  auto opened = open(zip.build().bytes);
  ASSERT_TRUE(opened.ok());
  ASSERT_EQ(opened->entries.size(), 3u);
  const EntryRecord& plain = opened->entries[0];
  EXPECT_EQ(plain.creator_system, 3);
  EXPECT_EQ(plain.creator_version, 63);
  EXPECT_EQ(plain.external_attributes, 0100755u << 16);
  EXPECT_EQ(plain.method, MethodKind::Stored);
  EXPECT_EQ(plain.crc32, ziptest::crc32_of("data"));
  EXPECT_EQ(plain.compressed_size, 4u);
  EXPECT_EQ(plain.uncompressed_size, 4u);
  EXPECT_EQ(plain.comment, "file comment");
  ASSERT_TRUE(plain.modified.has_value());
  EXPECT_EQ(plain.modified->time, (12 << 11) | (30 << 5));
  EXPECT_FALSE(plain.encrypted || plain.data_descriptor || plain.has_eos_marker || plain.utf8_names);
  EXPECT_FALSE(plain.large_file);
  // Opening leaves the start of the data unset.
  EXPECT_FALSE(plain.data_start.has_value());
  const EntryRecord& flags = opened->entries[1];
  EXPECT_EQ(flags.creator_system, 0);
  EXPECT_EQ(flags.creator_version, 20);
  EXPECT_TRUE(flags.encrypted);
  EXPECT_TRUE(flags.has_eos_marker);
  EXPECT_TRUE(flags.data_descriptor);
  EXPECT_EQ(flags.method, MethodKind::Lzma);
  EXPECT_EQ(flags.method_raw, 14);
  EXPECT_FALSE(flags.modified.has_value());
  const EntryRecord& future = opened->entries[2];
  // System 30 is not known to the reader and is reported as 255, while an impossible date drops
  // only the timestamp; neither stops the archive from opening.
  EXPECT_EQ(future.creator_system, 255);
  EXPECT_FALSE(future.modified.has_value());
}

TEST(CentralDirectoryTest, UnknownMethodKeepsItsNumber) {
  ZipBuilder zip;
  zip.add({.name = "m", .content = "z", .method = 7});
  auto opened = open(zip.build().bytes);
  ASSERT_TRUE(opened.ok());
  // An unknown method does not make the directory unreadable, unlike method 99 without its extra
  // field. The raw number is kept beside the Unsupported kind.
  EXPECT_EQ(opened->entries[0].method, MethodKind::Unsupported);
  EXPECT_EQ(opened->entries[0].method_raw, 7);
}

TEST(CentralDirectoryTest, DuplicateNameReplacesInPlace) {
  ZipBuilder zip;
  zip.add({.name = "a", .content = "first"});
  zip.add({.name = "b", .content = "bee"});
  zip.add({.name = "a", .content = "second!"});
  zip.add({.name = "c", .content = ""});
  const ZipImage image = zip.build();
  auto opened = open(image.bytes);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(names_of(*opened), std::vector<std::string>({"a", "b", "c"}));
  // The third header takes over slot 0: its size, 7 for "second!", and its local header, number 2
  // in the order added. "b" and "c" keep their relative order.
  EXPECT_EQ(opened->entries[0].uncompressed_size, 7u);
  EXPECT_EQ(opened->entries[0].local_header_position, image.local_headers[2]);
}

TEST(CentralDirectoryTest, DuplicatesAreJudgedByDecodedName) {
  // "\x81" without the UTF-8 flag and "ü" with it are the same name.
  ZipBuilder zip;
  // Byte 0x81 is ü in code page 437, so both headers decode to the same name. The later one
  // replaces the earlier, raw name and flag included.
  zip.add({.name = "\x81", .content = "cp437"});
  zip.add({.name = "\xC3\xBC", .content = "utf-8", .flags = 0x0800});
  auto opened = open(zip.build().bytes);
  ASSERT_TRUE(opened.ok());
  ASSERT_EQ(opened->entries.size(), 1u);
  EXPECT_EQ(opened->entries[0].raw_name, "\xC3\xBC");
  EXPECT_TRUE(opened->entries[0].utf8_names);
}

TEST(CentralDirectoryTest, KindFromTheModeAndTheDecodedName) {
  ZipBuilder zip;
  zip.add({.name = "file"});
  zip.add({.name = "dir/"});  // a file's mode, a directory's name
  zip.add({.name = "dos\\", .version_made_by = 20, .external_attributes = 0x20});
  zip.add({.name = "link/", .external_attributes = 0120777u << 16});  // the mode decides first
  zip.add({.name = "jar/", .external_attributes = 0xFFFF0010});
  zip.add({.name = "fifo", .external_attributes = 0010644u << 16});
  // The name a Unicode Path field gives, not the header's.
  zip.add({.name = "raw", .central_extra = ziptest::unicode_extra(0x7075, "raw", "named/")});
  // A record that replaces an earlier one of its name brings its own kind.
  zip.add({.name = "dup", .external_attributes = 0120777u << 16});
  zip.add({.name = "dup"});
  auto opened = open(zip.build().bytes);
  ASSERT_TRUE(opened.ok());
  const std::vector<std::pair<std::string, EntryKind>> expected = {
      {"file", EntryKind::File},        {"dir/", EntryKind::Directory}, {"dos\\", EntryKind::Directory},
      {"link/", EntryKind::Symlink},    {"jar/", EntryKind::Directory}, {"fifo", EntryKind::File},
      {"named/", EntryKind::Directory}, {"dup", EntryKind::File},
  };
  ASSERT_EQ(opened->entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(opened->entries[i].name, expected[i].first);
    EXPECT_EQ(opened->entries[i].kind, expected[i].second) << expected[i].first;
  }
}

TEST(CentralDirectoryTest, NameDecoding) {
  struct Case {
    std::string raw;
    uint16_t flags;
    std::string decoded;
    uint16_t version_made_by = 20;  // DOS
  };
  const std::vector<Case> cases = {
      {"plain.txt", 0, "plain.txt"},
      {"\x81", 0, "\xC3\xBC"},                            // ü
      {"File 2 - \x94.txt", 0, "File 2 - \xC3\xB6.txt"},  // ö
      {"\xE1\xFF", 0, "\xC3\x9F\xC2\xA0"},                // ß, no-break space
      {"\xB0", 0, "\xE2\x96\x91"},                        // ░
      {"\x81", 0x0800, "\xEF\xBF\xBD"},
      {"\xC3\xBC", 0x0800, "\xC3\xBC"},
      {"\xC3\xBC", 0, "\xE2\x94\x9C\xE2\x95\x9D"},  // ├╝: not UTF-8 without the flag, from DOS
      {"\xC3\xBC", 0, "\xC3\xBC", (3 << 8) | 30},   // made on Unix: UTF-8 as it stands
      {"\x81", 0, "\xC3\xBC", (3 << 8) | 30},       // made on Unix, not UTF-8: code page 437
  };
  for (const Case& c : cases) {
    ZipBuilder zip;
    zip.add({.name = c.raw, .content = c.raw, .flags = c.flags, .version_made_by = c.version_made_by});
    auto opened = open(zip.build().bytes);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->entries[0].name, c.decoded) << c.raw;
    EXPECT_EQ(opened->entries[0].raw_name, c.raw);
  }
}

TEST(CentralDirectoryTest, TruncatedOrDamagedHeadersMakeItUnreadable) {
  // Bytes 28, 30 and 32 of a central header are the lengths of name, extra field and comment. The
  // damage is always to the second header, so the intact first one must not come back as a partial
  // table.
  std::vector<std::pair<const char*, std::function<void(ZipImage&)>>> mutations = {
      {"bad signature", [](ZipImage& z) { patch_u32(z.bytes, z.central_headers[1], 0x01014b50); }},
      {"name past the buffer", [](ZipImage& z) { patch_u16(z.bytes, z.central_headers[1] + 28, 0xFFFF); }},
      {"extra past the buffer", [](ZipImage& z) { patch_u16(z.bytes, z.central_headers[1] + 30, 0xFFFF); }},
      {"comment past the buffer", [](ZipImage& z) { patch_u16(z.bytes, z.central_headers[1] + 32, 0xFFFF); }},
  };
  for (auto& [label, mutate] : mutations) {
    ZipImage image = two_entry_archive();
    mutate(image);
    EXPECT_EQ(outcome(image.bytes), kMalformed + "Could not find EOCD") << label;
  }
}

TEST(CentralDirectoryTest, ManyEntries) {
  constexpr size_t kCount = 100'500;
  // 100,500 entries do not fit the 16-bit count of the classic end record, whose largest value is
  // 65,535, so the ZIP64 record has to carry the number.
  ZipBuilder zip({.zip64_end = true});
  for (size_t i = 0; i < kCount; ++i) zip.add({.name = "f/" + std::to_string(i), .content = ""});
  auto opened = open(zip.build().bytes);
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  ASSERT_EQ(opened->entries.size(), kCount);
  EXPECT_EQ(opened->entries[0].name, "f/0");
  EXPECT_EQ(opened->entries[kCount - 1].name, "f/" + std::to_string(kCount - 1));
}

// --- search cost: inputs that a rescanning search would take quadratic time on ---

TEST(EndSearchCostTest, ManyStraySignatures) {
  // 200,000 stray end signatures, each a 22-byte record pointing at offset 0
  // where no central header is: every one is examined, none rescans.
  std::string bytes = "junk";
  // The four bytes of "junk" put the lowest record at byte 4, so offset 0 is below each record.
  // Without them the lowest one would state its own position and the final text would be the one
  // for an invalid offset.
  for (int i = 0; i < 200'000; ++i) bytes += end_record(1, 0);
  EXPECT_EQ(outcome(bytes), kMalformed + "No CDFH found");
  // The same in front of a valid archive (its data holds them).
  ZipBuilder zip;
  zip.add({.name = "junk", .content = bytes});
  zip.add({.name = "z", .content = "z"});
  EXPECT_EQ(outcome(zip.build().bytes), "opened");
}

TEST(EndSearchCostTest, ManyAbandonedEndRecordsOverOneDirectory) {
  // 20,000 end records after a 5,000-entry directory, each claiming one more
  // header than there is: every directory read fails at its end.
  ZipBuilder zip;
  for (int i = 0; i < 5000; ++i) zip.add({.name = std::to_string(i), .content = ""});
  ZipImage image = zip.build();
  const uint32_t offset = static_cast<uint32_t>(image.directory_start);
  std::string bytes = image.bytes;
  // The counts run from 5001 to 6000, at least one too many each time. Reading the directory
  // afresh for each record would take about 20,000 x 5,000 = 100 million header reads before the
  // real end record is reached.
  for (int i = 0; i < 20'000; ++i) bytes += end_record(static_cast<uint16_t>(5001 + i % 1000), offset);
  auto opened = open(bytes);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->entries.size(), 5000u);
}

TEST(EndSearchCostTest, AbandonedEndRecordsPointingIntoTheDirectory) {
  // Later end records start reading at header k and claim one header more
  // than follows it; what failed attempts learnt about the headers must not
  // change the outcome of the attempt that finally reads all of them.
  constexpr int kCount = 300;
  ZipBuilder zip;
  for (int i = 0; i < kCount; ++i)
    zip.add({.name = std::string("n").append(std::to_string(i)), .content = std::to_string(i)});
  ZipImage image = zip.build();
  std::string bytes = image.bytes;
  // k runs 0, 7, ... 294. At 294 six headers remain and the record claims seven, so each of these
  // attempts reads good headers first and then fails at the directory's end.
  for (int k = 0; k < kCount; k += 7) {
    bytes += end_record(static_cast<uint16_t>(kCount - k + 1), static_cast<uint32_t>(image.central_headers[k]));
  }
  // The topmost one reads the tail of the directory correctly.
  const std::string tail_only = bytes + end_record(3, static_cast<uint32_t>(image.central_headers[kCount - 3]));
  auto tail = open(tail_only);
  ASSERT_TRUE(tail.ok());
  EXPECT_EQ(names_of(*tail), std::vector<std::string>({"n297", "n298", "n299"}));
  auto opened = open(bytes);
  ASSERT_TRUE(opened.ok());
  ASSERT_EQ(opened->entries.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(opened->entries[i].name, std::string("n").append(std::to_string(i)));
    EXPECT_EQ(opened->entries[i].local_header_position, image.local_headers[i]);
  }
}

TEST(EndSearchCostTest, ManyLocatorsOverManyZip64Signatures) {
  std::string bytes(64, 'x');
  for (int i = 0; i < 20'000; ++i) bytes += std::string("PK\x06\x06", 4);
  std::string tail;
  for (int i = 0; i < 20'000; ++i) {
    // Each locator states position 0, which puts all 20,000 signatures within its range. Checking
    // them again for each locator would mean 400 million visits.
    std::string locator;
    put_u32(locator, 0x07064b50);
    put_u32(locator, 0);
    put_u64(locator, 0);
    put_u32(locator, 1);
    tail += locator + end_record(0xFFFF, 0xFFFFFFFF);
  }
  bytes += tail;
  // The highest signature is directly followed by the first locator, so its size field reads as
  // 0x07064b50, about 118 million, in a buffer of under one million bytes. The result is the same
  // for each locator.
  EXPECT_EQ(outcome(bytes), kMalformed + "EOCD64 extends beyond EOCD64 locator");
}

}  // namespace
}  // namespace zv::zip
