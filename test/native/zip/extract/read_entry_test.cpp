// One entry read whole into memory, as readEntry reads it: found, not found,
// past the size limit (declared or decoded), a bad CRC-32, and a stop.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "zip/extract/extract.h"
#include "zip_builder.h"

namespace zv::zip {
namespace {

using ziptest::Entry;
using ziptest::ZipBuilder;

std::string archive_of(std::initializer_list<Entry> entries) {
  ZipBuilder zip;
  for (const Entry& entry : entries) zip.add(entry);
  return zip.build().bytes;
}

OpenedArchive open(const std::string& bytes) {
  auto opened = openArchive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_TRUE(opened.ok());
  return std::move(opened).value();
}

std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

const std::string kText = std::string(70'000, 'a') + "the end";

TEST(ReadEntry, GivesTheEntryOfThatNameDecoded) {
  const std::string bytes = archive_of({{.name = "a.txt", .content = "first"},
                                        {.name = "big.txt", .content = kText, .method = 8},
                                        {.name = "c.txt", .content = "second"}});
  OpenedArchive archive = open(bytes);
  auto big = read_entry(archive, "big.txt", std::nullopt);
  ASSERT_TRUE(big.ok()) << big.error().display();
  EXPECT_EQ(text_of(big.value()), kText);
  auto first = read_entry(archive, "a.txt", 5);
  ASSERT_TRUE(first.ok()) << first.error().display();
  EXPECT_EQ(text_of(first.value()), "first");
}

TEST(ReadEntry, FailuresNameTheEntry) {
  struct Case {
    const char* title;
    Entry entry;
    std::optional<uint64_t> limit;
    ArchiveError::Kind kind;
    const char* text;
  };
  const Case cases[] = {
      {"over the limit it declares",
       {.name = "e", .content = kText, .method = 8},
       1000,
       ArchiveError::Kind::IoFailure,
       "entry is larger than the size limit of 1000 bytes"},
      {"over the limit as decoded, under a false declared size",
       {.name = "e", .content = kText, .method = 8, .uncompressed_size_override = 10},
       1000,
       ArchiveError::Kind::IoFailure,
       "entry is larger than the size limit of 1000 bytes"},
      {"a bad checksum",
       {.name = "e", .content = kText, .method = 8, .crc32_override = 1},
       std::nullopt,
       ArchiveError::Kind::IoFailure,
       "Invalid checksum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string bytes = archive_of({c.entry});
    OpenedArchive archive = open(bytes);
    auto read = read_entry(archive, "e", c.limit);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind(), c.kind);
    EXPECT_NE(read.error().display().find(c.text), std::string::npos) << read.error().display();
    EXPECT_TRUE(read.error().has_entry());
    EXPECT_EQ(read.error().entry(), "e");
  }
}

TEST(ReadEntry, AMissingNameIsEntryNotFound) {
  const std::string bytes = archive_of({{.name = "a.txt", .content = "first"}});
  OpenedArchive archive = open(bytes);
  auto read = read_entry(archive, "b.txt", std::nullopt);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind(), ArchiveError::Kind::EntryNotFound);
  EXPECT_EQ(read.error().entry(), "b.txt");
}

TEST(ReadEntry, AStopEndsItAsAborted) {
  const std::string bytes = archive_of({{.name = "e", .content = kText, .method = 8}});
  OpenedArchive archive = open(bytes);
  int asked = 0;
  auto read = read_entry(archive, "e", std::nullopt, [&] { return ++asked == 2; });
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind(), ArchiveError::Kind::Aborted);
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace zv::zip
