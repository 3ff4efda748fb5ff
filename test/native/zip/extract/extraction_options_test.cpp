// The extraction options at the extract layer: the containment test of the
// 'inside' link policy, and the refusal each new failure is tagged with
// (callers tell refusals apart by it, not by their texts).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch_tree.h"
#include "zip/extract/extract.h"
#include "zip/extract/link_containment.h"
#include "zip_builder.h"

namespace zv::zip {
namespace {

struct Containment {
  const char* output_path;  // where the link would be made, under /base
  const char* target;
  bool inside;
};

TEST(LinkContainment, TargetsJudgedFromTheLinksRealDirectory) {
  const std::vector<Containment> cases = {
      {"/base/l", "x", true},
      {"/base/l", "./x/./y", true},
      {"/base/l", "", true},
      {"/base/l", ".", true},
      {"/base/l", "..", false},
      {"/base/l", "../x", false},
      {"/base/a/l", "..", true},
      {"/base/a/l", "../x", true},
      {"/base/a/l", "../../x", false},
      {"/base/a/b/c/l", "../../../y", true},
      {"/base/a/b/c/l", "../../../../y", false},
      // A ".." after a name climbs from wherever that name leads by then.
      {"/base/a/l", "x/../y", false},
      {"/base/a/l", "../x/..", false},
      {"/base/l", "/base", true},
      {"/base/l", "/base/x/y", true},
      {"//base/l", "//base//x", true},
      {"/base/l", "/base/../etc", false},
      {"/base/l", "/basement/x", false},
      {"/base/l", "/etc/passwd", false},
      {"/base/l", "/", false},
      // A backslash is part of a name to the system: no separator, no prefix.
      {"/base/l", "..\\x", true},
      {"/base/l", "C:\\x", true},
  };
  for (const Containment& c : cases) {
    const std::string base = std::string(c.output_path).rfind("//", 0) == 0 ? "//base" : "/base";
    EXPECT_EQ(link_target_stays_inside(base, c.output_path, c.target), c.inside) << c.output_path << " -> " << c.target;
  }
  EXPECT_TRUE(link_target_stays_inside("/", "/l", "/etc/passwd"));
  EXPECT_FALSE(link_target_stays_inside("/", "/l", ".."));
}

ziptest::Entry entry(std::string name, std::string content, uint32_t mode = 0100644) {
  ziptest::Entry e;
  e.name = std::move(name);
  e.content = std::move(content);
  e.external_attributes = mode << 16;
  return e;
}

struct Tagged {
  const char* name;
  std::vector<ziptest::Entry> entries;
  ExtractionOptions options;
  FailureTag tag;
  std::string display;
};

TEST(ExtractionOptions, EachRefusalCarriesItsTag) {
  ziptest::Entry lying = entry("lying", std::string(5000, 'z'));
  lying.uncompressed_size_override = 10;
  ExtractionOptions entries_limit;
  entries_limit.max_entries = 0;
  ExtractionOptions entry_limit;
  entry_limit.max_entry_bytes = 100;
  ExtractionOptions total_limit;
  total_limit.max_total_bytes = 100;
  ExtractionOptions exact;
  exact.exact_sizes = true;
  ExtractionOptions refuse;
  refuse.symlinks = SymlinkPolicy::Refuse;
  ExtractionOptions inside;
  inside.symlinks = SymlinkPolicy::Inside;
  const std::vector<Tagged> cases = {
      {"maxEntries",
       {entry("a", "x")},
       entries_limit,
       FailureTag::Limit,
       "i/o error: archive has more entries than the limit of 0"},
      {"maxEntryBytes",
       {lying},
       entry_limit,
       FailureTag::Limit,
       "i/o error: entry is larger than the size limit of 100 bytes"},
      {"maxTotalBytes",
       {lying},
       total_limit,
       FailureTag::Limit,
       "i/o error: archive is larger than the total size limit of 100 bytes"},
      {"exactSizes",
       {lying},
       exact,
       FailureTag::SizeMismatch,
       "i/o error: entry is longer than its declared size of 10 bytes"},
      {"refuse",
       {entry("l", "x", 0120777)},
       refuse,
       FailureTag::Symlink,
       "unsupported Zip archive: symbolic links are not allowed"},
      {"inside",
       {entry("l", "/etc", 0120777)},
       inside,
       FailureTag::UnsafeSymlink,
       "invalid Zip archive: symbolic link target leads outside the destination"},
      {"the path rule keeps its own tag",
       {entry("a/../../x", "x")},
       inside,
       FailureTag::UnsafePath,
       "invalid Zip archive: Invalid file path"},
  };
  for (const Tagged& c : cases) {
    testing::ScratchDir scratch;
    ziptest::ZipBuilder zip;
    for (const ziptest::Entry& e : c.entries) zip.add(e);
    const std::string bytes = zip.build().bytes;
    auto archive = openArchive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_TRUE(archive.ok()) << c.name;
    auto done = extractAll(archive.value(), scratch / "dest", nullptr, c.options);
    ASSERT_FALSE(done.ok()) << c.name;
    EXPECT_EQ(done.error().tag(), c.tag) << c.name;
    EXPECT_EQ(done.error().display(), c.display) << c.name;
    EXPECT_TRUE(done.error().has_entry()) << c.name;
  }
}

}  // namespace
}  // namespace zv::zip
