// openArchive over the third-party corpus (test/fixtures/corpus, or
// $ZARVIK_CORPUS_DIR): every archive lists the entries recorded in
// corpus_listing.txt or fails with the recorded text. Where 7-Zip is
// installed and lists an archive, its names (as stored, or as a Unicode
// Path field gives them) and sizes are checked against ours as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zip/open/open.h"

namespace zv::zip {
namespace {

namespace fs = std::filesystem;

struct Expected {
  std::string failure;  // empty when the archive opens
  std::vector<std::pair<uint64_t, std::string>> entries;
};

fs::path corpus_dir() {
  const char* dir = std::getenv("ZARVIK_CORPUS_DIR");
  return dir != nullptr ? fs::path(dir) : fs::path(ZARVIK_FIXTURES_DIR) / "corpus";
}

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() + 1) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::map<std::string, Expected> read_listing() {
  std::ifstream in(std::string(ZARVIK_SOURCE_DIR) + "/test/native/zip/corpus_listing.txt");
  std::map<std::string, Expected> listing;
  std::string line;
  Expected* current = nullptr;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("archive ", 0) == 0) {
      current = &listing[line.substr(8)];
    } else if (line.rfind("fails ", 0) == 0 && current != nullptr) {
      current->failure = line.substr(6);
    } else if (line.rfind("entry ", 0) == 0 && current != nullptr) {
      const size_t space = line.find(' ', 6);
      current->entries.emplace_back(std::stoull(line.substr(6, space - 6)), unescape(line.substr(space + 1)));
    }
  }
  return listing;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// 7-Zip's "Path" and "Size" per entry, or nothing if it cannot list the file.
std::optional<std::vector<std::pair<std::string, uint64_t>>> seven_zip_listing(const fs::path& archive) {
  const std::string command = "7zz l -slt -sccUTF-8 '" + archive.string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  if (pclose(pipe) != 0) return std::nullopt;
  const size_t body = output.find("----------\n");
  if (body == std::string::npos) return std::nullopt;
  std::vector<std::pair<std::string, uint64_t>> entries;
  std::string path;
  size_t start = body;
  while (start < output.size()) {
    const size_t end = std::min(output.find('\n', start), output.size());
    const std::string line = output.substr(start, end - start);
    if (line.rfind("Path = ", 0) == 0) path = line.substr(7);
    if (line.rfind("Size = ", 0) == 0) entries.emplace_back(path, line.size() > 7 ? std::stoull(line.substr(7)) : 0);
    start = end + 1;
  }
  return entries;
}

std::string without_trailing_slash(std::string name) {
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

TEST(CorpusTest, EveryArchiveListsAsRecorded) {
  const fs::path root = corpus_dir();
  if (!fs::exists(root)) GTEST_FAIL() << "no corpus at " << root;
  const auto listing = read_listing();
  ASSERT_GT(listing.size(), 100u);
  size_t seen = 0;
  for (const auto& file : fs::recursive_directory_iterator(root)) {
    if (!file.is_regular_file() || file.path().filename().string().find(".zip") == std::string::npos) continue;
    ++seen;
    const std::string relative = fs::relative(file.path(), root).string();
    const auto expected = listing.find(relative);
    ASSERT_NE(expected, listing.end()) << relative << " is not in corpus_listing.txt";
    const std::string bytes = read_file(file.path());
    auto opened = openArchive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!expected->second.failure.empty()) {
      ASSERT_FALSE(opened.ok()) << relative;
      EXPECT_EQ(opened.error().display(), "invalid Zip archive: " + expected->second.failure) << relative;
      continue;
    }
    ASSERT_TRUE(opened.ok()) << relative << ": " << opened.error().display();
    std::vector<std::pair<uint64_t, std::string>> ours;
    for (const EntryRecord& record : opened->entries) ours.emplace_back(record.uncompressed_size, record.name);
    EXPECT_EQ(ours, expected->second.entries) << relative;
  }
  EXPECT_EQ(seen, listing.size());
}

TEST(CorpusTest, AgreesWithSevenZip) {
  const fs::path root = corpus_dir();
  if (!fs::exists(root)) GTEST_FAIL() << "no corpus at " << root;
  if (std::system("command -v 7zz >/dev/null 2>&1") != 0) GTEST_SKIP() << "7zz missing";
  size_t compared = 0;
  for (const auto& file : fs::recursive_directory_iterator(root)) {
    if (!file.is_regular_file() || file.path().filename().string().find(".zip") == std::string::npos) continue;
    const auto theirs = seven_zip_listing(file.path());
    if (!theirs) continue;
    const std::string bytes = read_file(file.path());
    auto opened = openArchive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const std::string relative = fs::relative(file.path(), root).string();
    if (!opened.ok()) {
      // 7-Zip skips a truncated extra record; a central directory with one is
      // refused here, as yauzl's own test (where this file comes from) wants.
      // 7-Zip lists archives whose entries share bytes; they are refused here
      // (the zip bomb, and two whose stored sizes run over the next entry).
      const bool overlapping = opened.error().tag() == FailureTag::Overlap;
      if (!overlapping) {
        EXPECT_EQ(relative, "security/yauzl/failure/extra field length exceeds extra field buffer size.zip")
            << " lists in 7-Zip but does not open";
      }
      continue;
    }
    ++compared;
    ASSERT_EQ(theirs->size(), opened->entries.size()) << file.path();
    for (size_t i = 0; i < theirs->size(); ++i) {
      const EntryRecord& record = opened->entries[i];
      const auto& [path, size] = (*theirs)[i];
      const bool same_name = without_trailing_slash(path) == without_trailing_slash(record.name) ||
                             without_trailing_slash(path) == without_trailing_slash(record.raw_name);
      EXPECT_TRUE(same_name) << file.path() << ": 7-Zip " << path << ", ours " << record.name;
      EXPECT_EQ(size, record.uncompressed_size) << file.path() << " " << path;
    }
  }
  EXPECT_GT(compared, 50u);
}

}  // namespace
}  // namespace zv::zip
