// The plan of which entries writer threads may create: only files and
// directories that nothing else in the archive can touch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zip/extract/write_plan.h"
#include "zip_builder.h"

namespace zv::zip {
namespace {

struct Named {
  std::string name;
  uint16_t method = 8;
  uint32_t mode = 0100644;
};

// The roles planned for `entries`, one letter each: F file, D directory,
// S the one writer's; "" when nothing is planned.
std::string roles(const std::vector<Named>& entries, ParallelWritersMode mode = ParallelWritersMode::Always,
                  const ExtractionOptions& options = {}, size_t base_bytes = 10) {
  ziptest::ZipBuilder zip;
  for (const Named& named : entries) {
    ziptest::Entry e;
    e.name = named.name;
    e.content = (named.mode & 0170000) == 0120000 ? "/elsewhere" : "x";
    e.method = named.method;
    e.external_attributes = named.mode << 16;
    zip.add(std::move(e));
  }
  const ziptest::ZipImage image = zip.build();
  auto opened = openArchive(reinterpret_cast<const uint8_t*>(image.bytes.data()), image.bytes.size());
  EXPECT_TRUE(opened.ok());
  if (!opened.ok()) return "open failed";
  set_parallel_writers_mode(mode);
  const WritePlan plan = plan_writes(opened.value(), std::vector<bool>(entries.size(), true), options, base_bytes);
  set_parallel_writers_mode(ParallelWritersMode::Auto);
  if (!plan.parallel()) return "";
  std::string out;
  for (const PlannedEntry& entry : plan.entries) {
    out += entry.role == WriteRole::File ? 'F' : entry.role == WriteRole::Directory ? 'D' : 'S';
  }
  return out;
}

constexpr uint32_t kLink = 0120777;
constexpr uint32_t kDirectory = 040755;

TEST(WritePlan, OnlyEntriesNothingElseTouches) {
  struct Case {
    const char* what;
    std::vector<Named> entries;
    const char* roles;
  };
  const std::vector<Case> cases = {
      {"files and their directory", {{"d/", 0, kDirectory}, {"d/a"}, {"d/b", 0}}, "DFF"},
      {"names equal once case is folded", {{"d/A"}, {"d/a"}, {"d/b"}}, "SSF"},
      {"a separator spelt as a backslash", {{"d\\f"}, {"d/f"}, {"d/g"}}, "SSF"},
      {"a name equal once its dot-dot is resolved", {{"d/../e"}, {"e"}, {"d/g"}}, "SSF"},
      {"a file that another entry's path goes through", {{"x"}, {"x/y"}, {"z"}}, "SSF"},
      {"a directory entry that is also a file", {{"x/", 0, kDirectory}, {"x"}, {"z"}}, "SSF"},
      {"nothing after a link", {{"a"}, {"l", 0, kLink}, {"b"}}, "FSS"},
      {"a path through a link", {{"l/f"}, {"l", 0, kLink}}, ""},
      {"names beyond ASCII", {{"d/caf\xc3\xa9"}, {"d/b"}}, "SF"},
      {"methods the threads do not decode", {{"a", 12}, {"b", 0}, {"c", 8}}, "SFF"},
      {"a name that does not split", {{"../up"}, {"b"}}, "SF"},
  };
  for (const Case& c : cases) EXPECT_EQ(roles(c.entries), c.roles) << c.what;
}

TEST(WritePlan, StripComponentsJudgesThePathsWritten) {
  ExtractionOptions options;
  options.strip_components = 1;
  // "p/x" and "q/x" both write "x".
  EXPECT_EQ(roles({{"p/x"}, {"q/x"}, {"q/y"}}, ParallelWritersMode::Always, options), "SSF");
}

TEST(WritePlan, PathsAtTheLengthLimitStayWithTheOneWriter) {
  const std::string part(200, 'p');
  std::string deep;
  for (int i = 0; i < 21; ++i) deep += part + "/";  // 4221 bytes
  EXPECT_EQ(roles({{deep + "f"}, {"g"}}), "SF");
  EXPECT_EQ(roles({{std::string(256, 'n')}, {"g"}}), "SF");
}

TEST(WritePlan, SmallArchivesStayOnOneThreadAndOffPlansNothing) {
  std::vector<Named> few;
  for (int i = 0; i < 15; ++i) few.push_back({"d/f" + std::to_string(i)});
  EXPECT_EQ(roles(few, ParallelWritersMode::Auto), "");
  few.push_back({"d/f15"});
  EXPECT_EQ(roles(few, ParallelWritersMode::Auto), std::string(16, 'F'));
  EXPECT_EQ(roles(few, ParallelWritersMode::Off), "");
}

}  // namespace
}  // namespace zv::zip
