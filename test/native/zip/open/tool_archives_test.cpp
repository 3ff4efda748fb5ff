// openArchive over archives that real tools write at test time: Info-ZIP
// zip, 7-Zip and Python's zipfile, ZIP64 included. Python's zipfile is the
// control for names and sizes: it decodes names by the same rule (UTF-8 when
// flagged, else code page 437).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "scratch_dir.h"
#include "zip/open/open.h"

namespace zv::zip {
namespace {

namespace fs = std::filesystem;

bool have_tool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return output;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

using Listing = std::vector<std::pair<std::string, uint64_t>>;

// Names (UTF-8) and sizes as Python's zipfile reads them, in directory order,
// one entry per name as in our table (a later duplicate replaces in place).
// Python reads every unflagged name as code page 437; names made on Unix that
// are UTF-8 are taken as UTF-8 instead, as unzip, 7-Zip and bsdtar do.
Listing python_listing(const fs::path& archive) {
  const std::string script =
      "import sys, zipfile\n"
      "seen = {}\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
      "    name = i.filename\n"
      "    if not i.flag_bits & 0x800 and i.create_system == 3:\n"
      "        try: name = name.encode('cp437').decode('utf-8')\n"
      "        except UnicodeError: pass\n"
      "    seen[name] = i.file_size\n"
      "for name, size in seen.items():\n"
      "    print(name.encode('utf-8').hex(), size)\n";
  const std::string output = run("python3 -c \"" + script + "\" '" + archive.string() + "'");
  Listing listing;
  size_t start = 0;
  while (start < output.size()) {
    const size_t end = output.find('\n', start);
    const std::string line = output.substr(start, end - start);
    const size_t space = line.find(' ');
    listing.emplace_back(from_hex(line.substr(0, space)), std::stoull(line.substr(space + 1)));
    start = end == std::string::npos ? output.size() : end + 1;
  }
  return listing;
}

Listing our_listing(const OpenedArchive& archive) {
  Listing listing;
  for (const EntryRecord& record : archive.entries) listing.emplace_back(record.name, record.uncompressed_size);
  return listing;
}

class ToolArchivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "src/sub/deeper");
    fs::create_directories(dir_ / "src/empty");
    std::ofstream(dir_ / "src/a.txt") << "hello\n";
    std::ofstream(dir_ / "src/sub/big.txt") << std::string(70000, 'x') + "tail";
    std::ofstream(dir_ /
                  "src/sub/deeper/\xC3\xBC"
                  "ber \xE6\x97\xA5\xE6\x9C\xAC.txt")
        << "unicode\n";
    std::ofstream(dir_ / "src/empty.bin");
    fs::create_symlink("a.txt", dir_ / "src/link");
  }

  // Opens the archive file and checks it against Python's listing.
  void expect_matches_python(const fs::path& archive, size_t expected_entries) {
    bytes_ = read_file(archive);
    auto opened = openArchive(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size());
    ASSERT_TRUE(opened.ok()) << archive << ": " << opened.error().display();
    EXPECT_EQ(opened->entries.size(), expected_entries) << archive;
    EXPECT_EQ(our_listing(*opened), python_listing(archive)) << archive;
  }

  std::string in_dir(const std::string& command) { return "cd '" + dir_.string() + "' && " + command; }

  test_support::ScratchDir scratch_{"zarvik-zipopen"};
  const fs::path dir_ = scratch_.path();
  std::string bytes_;
};

TEST_F(ToolArchivesTest, InfoZip) {
  if (!have_tool("zip") || !have_tool("python3")) GTEST_SKIP() << "zip or python3 missing";
  // Info-ZIP's central extended timestamps have length 5 with flags that
  // announce two times; every entry here carries one.
  run(in_dir("cd src && zip -qry ../plain.zip . && zip -qry -fz ../forced64.zip . && zip -qry -0 ../stored.zip ."));
  for (const char* name : {"plain.zip", "forced64.zip", "stored.zip"}) expect_matches_python(dir_ / name, 8);
  // With an archive comment.
  run(in_dir("cd src && echo 'the comment' | zip -qz ../comment.zip a.txt"));
  bytes_ = read_file(dir_ / "comment.zip");
  auto opened = openArchive(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size());
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->comment, "the comment");
}

TEST_F(ToolArchivesTest, SelfExtractorStub) {
  if (!have_tool("zip") || !have_tool("python3")) GTEST_SKIP() << "zip or python3 missing";
  run(
      in_dir("cd src && zip -qry ../inner.zip . && cd .. && head -c 4000 /dev/urandom > stub"
             " && cat stub inner.zip > sfx.zip && cp sfx.zip sfx-adjusted.zip && zip -qA sfx-adjusted.zip"));
  const std::string inner = read_file(dir_ / "inner.zip");
  auto plain = openArchive(reinterpret_cast<const uint8_t*>(inner.data()), inner.size());
  ASSERT_TRUE(plain.ok());
  for (const char* name : {"sfx.zip", "sfx-adjusted.zip"}) {
    const std::string bytes = read_file(dir_ / name);
    auto opened = openArchive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_TRUE(opened.ok()) << name;
    // Unadjusted offsets are relative to the archive; zip -A rewrites them
    // relative to the file. Either way every local header is found 4000
    // bytes further on.
    EXPECT_EQ(opened->archive_offset, std::string(name) == "sfx.zip" ? 4000u : 0u) << name;
    ASSERT_EQ(opened->entries.size(), plain->entries.size());
    for (size_t i = 0; i < plain->entries.size(); ++i) {
      EXPECT_EQ(opened->entries[i].local_header_position, plain->entries[i].local_header_position + 4000) << name;
      EXPECT_EQ(bytes.compare(opened->entries[i].local_header_position, 4, "PK\x03\x04"), 0) << name;
    }
  }
}

TEST_F(ToolArchivesTest, SevenZip) {
  if (!have_tool("7zz") || !have_tool("python3")) GTEST_SKIP() << "7zz or python3 missing";
  // 7-Zip writes NTFS time fields and flags non-ASCII names as UTF-8.
  const std::vector<std::pair<std::string, MethodKind>> methods = {
      {"Copy", MethodKind::Stored}, {"Deflate", MethodKind::Deflate}, {"Deflate64", MethodKind::Deflate64},
      {"BZip2", MethodKind::BZip2}, {"LZMA", MethodKind::Lzma},       {"PPMd", MethodKind::Ppmd},
  };
  for (const auto& [method, kind] : methods) {
    const std::string name = "7z-" + method + ".zip";
    run(in_dir("cd src && 7zz a -tzip -snl -mm=" + method + " ../" + name + " . >/dev/null"));
    expect_matches_python(dir_ / name, 8);
    bytes_ = read_file(dir_ / name);
    auto opened = openArchive(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size());
    ASSERT_TRUE(opened.ok());
    // 7-Zip stores what does not shrink; the large file always does.
    bool found = false;
    for (const EntryRecord& record : opened->entries) {
      if (record.name != "sub/big.txt") continue;
      found = true;
      EXPECT_EQ(record.method, kind) << name;
    }
    EXPECT_TRUE(found) << name;
  }
  // AES: method 99 with its extra field naming the real method.
  run(in_dir("cd src && 7zz a -tzip -mem=AES256 -mm=Deflate -psecret ../aes.zip a.txt sub >/dev/null"));
  bytes_ = read_file(dir_ / "aes.zip");
  auto aes = openArchive(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size());
  ASSERT_TRUE(aes.ok());
  bool saw_file = false;
  for (const EntryRecord& record : aes->entries) {
    if (!record.encrypted) continue;
    saw_file = true;
    ASSERT_TRUE(record.aes.has_value()) << record.name;
    EXPECT_EQ(record.aes->strength, 3);
    EXPECT_EQ(record.method_raw, record.aes->real_method);
    if (record.name == "sub/big.txt") {
      EXPECT_EQ(record.method, MethodKind::Deflate);
    }
  }
  EXPECT_TRUE(saw_file);
}

TEST_F(ToolArchivesTest, PythonZip64ManyEntries) {
  if (!have_tool("python3")) GTEST_SKIP() << "python3 missing";
  // More than 65,535 entries: the end record holds 0xFFFF and the ZIP64 end
  // record the real count.
  run(
      in_dir("python3 -c \"import zipfile\n"
             "with zipfile.ZipFile('many.zip', 'w') as z:\n"
             "    for i in range(70000): z.writestr('d/%d' % i, str(i))\""));
  expect_matches_python(dir_ / "many.zip", 70000);
}

TEST_F(ToolArchivesTest, PythonEntryOver4GiB) {
  if (!have_tool("python3")) GTEST_SKIP() << "python3 missing";
  // A 4 GiB + 4 MiB run of zeros deflates to about 20 MB: sizes and offset of
  // the second entry need the ZIP64 extra field in the central directory.
  run(
      in_dir("python3 -c \"import zipfile\n"
             "with zipfile.ZipFile('huge.zip', 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
             "    z.writestr('first.txt', 'first')\n"
             "    with z.open('zeros.bin', 'w', force_zip64=True) as f:\n"
             "        block = bytes(1 << 22)\n"
             "        for i in range(1025): f.write(block)\n"
             "    z.writestr('last.txt', 'last')\""));
  expect_matches_python(dir_ / "huge.zip", 3);
  auto opened = openArchive(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size());
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->entries[1].uncompressed_size, 1025ull << 22);
  EXPECT_TRUE(opened->entries[1].large_file);
  EXPECT_EQ(bytes_.compare(opened->entries[2].local_header_position, 4, "PK\x03\x04"), 0);
}

}  // namespace
}  // namespace zv::zip
