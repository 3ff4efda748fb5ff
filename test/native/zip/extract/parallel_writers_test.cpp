// Writer threads against the one writer: generated archives (duplicate and
// case-folded names, directories, links, failures at random entries, names
// that do not split) extracted into destinations with objects already in
// them, from memory and from a file, with and without limits; the trees and
// the errors (text, entry, errno, call, path) must be the same. Run under
// ThreadSanitizer too, since the threads and the extracting thread meet
// here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "scratch_tree.h"
#include "zip/extract/extract.h"
#include "zip/extract/parallel_writers.h"
#include "zip/extract/write_plan.h"
#include "zip_builder.h"

namespace zv::zip {
namespace {

using testing::ScratchDir;

// A small deterministic generator (the seeds make failures reproducible).
class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed * 2654435761u + 1) {}
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  uint32_t below(uint32_t n) { return next() % n; }
  bool chance(uint32_t percent) { return below(100) < percent; }

 private:
  uint32_t state_;
};

std::string text(Random& random, size_t bytes) {
  static const char* const kWords[] = {"alpha ", "beta ", "gamma ", "delta ", "zip ", "tree\n"};
  std::string out;
  while (out.size() < bytes) out += kWords[random.below(6)];
  out.resize(bytes);
  return out;
}

struct Generated {
  std::string bytes;
  ExtractionOptions options;
  // Objects put in the destination before extracting: relative path and
  // kind ('d' directory, 'f' file, 'l' link to the parent, 'p' FIFO).
  std::vector<std::pair<std::string, char>> standing;
  bool destination_exists = false;
};

Generated generate(uint32_t seed) {
  Random random(seed);
  static const char* const kDirs[] = {"", "a/", "a/c/", "b/", "B/", "a/c/e/", "d/"};
  static const char* const kLeaves[] = {"f0", "f1", "f2", "F1", "g", "h.txt", "c", "e"};
  Generated out;
  const size_t count = 16 + random.below(48);
  // Entries after a link stay with the one writer: most archives have none.
  const bool links = random.chance(30);
  ziptest::ZipBuilder zip;
  for (size_t i = 0; i < count; ++i) {
    ziptest::Entry e;
    e.name = std::string(kDirs[random.below(7)]) + kLeaves[random.below(8)] + std::to_string(random.below(6));
    const uint32_t kind = random.below(100);
    if (kind < 8) {
      e.name += "/";
      e.external_attributes = uint32_t{040755} << 16;
    } else if (kind < 11 && links) {
      e.content = random.chance(50) ? "f10" : "../outside";
      e.external_attributes = uint32_t{0120777} << 16;
    } else {
      const size_t size = random.chance(10) ? (40u << 10) + random.below(20000) : random.below(3000);
      e.content = text(random, size);
      e.method = random.chance(80) ? 8 : 0;
      e.external_attributes = (random.chance(20) ? uint32_t{0100600} : uint32_t{0100644}) << 16;
    }
    if (random.chance(2)) e.name = "../escape" + std::to_string(i);
    zip.add(std::move(e));
  }
  ziptest::ZipImage image = zip.build();
  out.bytes = std::move(image.bytes);
  if (random.chance(40)) out.options.exact_sizes = true;
  if (random.chance(20)) out.options.max_total_bytes = 20000 + random.below(60000);
  out.destination_exists = random.chance(60);
  if (out.destination_exists) {
    static const std::pair<const char*, char> kStanding[] = {{"a", 'd'}, {"a/f10", 'f'}, {"b", 'f'}, {"a/c", 'l'},
                                                             {"d", 'd'}, {"d/g2", 'p'},  {"B", 'd'}};
    for (const auto& [path, kind] : kStanding) {
      if (random.chance(30)) out.standing.emplace_back(path, kind);
    }
  }
  return out;
}

struct Outcome {
  std::string error;
  std::map<std::string, std::string> tree;
};

class ParallelWritersTest : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override { set_parallel_writers_mode(ParallelWritersMode::Auto); }

  Outcome extract(const Generated& archive, ParallelWritersMode mode, ExtractionObserver* observer = nullptr) {
    set_parallel_writers_mode(mode);
    const std::string root = scratch_ / ("r" + std::to_string(serial_++));
    testing::make_dir(root);
    const std::string dest = root + "/dest";
    if (archive.destination_exists) testing::make_dir(dest);
    for (const auto& [relative, kind] : archive.standing) {
      const std::string at = dest + "/" + relative;
      const std::string parent = at.substr(0, at.rfind('/'));
      struct stat st;
      if (::lstat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      switch (kind) {
        case 'd': (void)::mkdir(at.c_str(), 0755); break;
        case 'f': testing::write_file(at, "standing"); break;
        case 'l': (void)::symlink("..", at.c_str()); break;
        case 'p': (void)::mkfifo(at.c_str(), 0644); break;
      }
    }
    ArchiveResult<OpenedArchive> opened = fail(ArchiveError::entry_not_found());
    if (GetParam()) {
      const std::string path = root + "/archive.zip";
      testing::write_file(path, archive.bytes);
      opened = open_archive_file(path);
    } else {
      opened = openArchive(reinterpret_cast<const uint8_t*>(archive.bytes.data()), archive.bytes.size());
    }
    if (!opened.ok()) return {"open: " + opened.error().display(), {}};
    auto done = extractAll(opened.value(), dest, observer, archive.options);
    Outcome out;
    if (!done.ok()) {
      const ArchiveError& e = done.error();
      std::string path = e.path();
      if (path.rfind(dest, 0) == 0) path = "<dest>" + path.substr(dest.size());
      out.error = e.display() + " | entry " + e.entry() + " | errno " + std::to_string(e.os_error()) + " | " +
                  e.syscall() + " | " + path + " | " + std::string(e.reason());
    }
    out.tree = testing::snapshot(root);
    out.tree.erase("archive.zip");
    return out;
  }

  ScratchDir scratch_;
  size_t serial_ = 0;
};

// Entry `index` of a generated archive broken one way: a wrong CRC-32, a
// stream that does not decode, a method nobody decodes, a declared size
// shorter than the data.
std::string broken(const Generated& archive, uint32_t seed) {
  std::string bytes = archive.bytes;
  Random random(seed ^ 0x9e3779b9u);
  auto opened = openArchive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!opened.ok() || opened.value().entries.empty()) return bytes;
  const std::vector<EntryRecord>& entries = opened.value().entries;
  const EntryRecord& record = entries[random.below(static_cast<uint32_t>(entries.size()))];
  const size_t local = static_cast<size_t>(record.local_header_position);
  const size_t data = local + 30 + record.raw_name.size();
  switch (random.below(3)) {
    case 0:
      // The CRC-32 in the central header: find this entry's header by its
      // local offset field.
      for (size_t at = static_cast<size_t>(opened.value().directory_start); at + 46 <= bytes.size(); ++at) {
        if (bytes.compare(at, 4, "PK\x01\x02", 4) != 0) continue;
        uint32_t offset = 0;
        for (int i = 3; i >= 0; --i) offset = (offset << 8) | static_cast<uint8_t>(bytes[at + 42 + i]);
        if (offset != local) continue;
        bytes[at + 16] = static_cast<char>(bytes[at + 16] ^ 0x55);
        break;
      }
      break;
    case 1:
      for (size_t i = data; i < data + 8 && i < data + record.compressed_size && i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0xa5);
      break;
    default:
      // The method in both headers becomes 77.
      bytes[local + 8] = 77;
      for (size_t at = static_cast<size_t>(opened.value().directory_start); at + 46 <= bytes.size(); ++at) {
        if (bytes.compare(at, 4, "PK\x01\x02", 4) != 0) continue;
        uint32_t offset = 0;
        for (int i = 3; i >= 0; --i) offset = (offset << 8) | static_cast<uint8_t>(bytes[at + 42 + i]);
        if (offset != local) continue;
        bytes[at + 10] = 77;
        break;
      }
      break;
  }
  return bytes;
}

TEST_P(ParallelWritersTest, GeneratedArchivesGiveTheSequentialTreeAndError) {
  size_t failed = 0;
  const uint64_t committed_before = ParallelWriters::files_committed();
  const uint64_t taken_back_before = ParallelWriters::entries_taken_back();
  for (uint32_t seed = 1; seed <= 120; ++seed) {
    Generated archive = generate(seed);
    if (seed % 3 != 0) archive.bytes = broken(archive, seed);
    const Outcome one = extract(archive, ParallelWritersMode::Off);
    const Outcome threads = extract(archive, ParallelWritersMode::Always);
    if (!one.error.empty()) ++failed;
    EXPECT_EQ(threads.error, one.error) << "seed " << seed;
    EXPECT_EQ(threads.tree, one.tree) << "seed " << seed;
  }
  // The generator reaches both outcomes, files written by the threads, and
  // failures among them that send the rest back to the one writer.
  EXPECT_GT(failed, 20u);
  EXPECT_LT(failed, 110u);
  EXPECT_GT(ParallelWriters::files_committed() - committed_before, 500u);
  EXPECT_GT(ParallelWriters::entries_taken_back() - taken_back_before, 10u);
}

TEST_P(ParallelWritersTest, ManySmallFilesInMadeDirectories) {
  // The shape of a source tree: many files, few directories, no failure.
  ziptest::ZipBuilder zip;
  Random random(7);
  for (int i = 0; i < 600; ++i) {
    ziptest::Entry e;
    e.name = "pkg" + std::to_string(i % 3) + "/lib/m" + std::to_string(i / 30) + "/f" + std::to_string(i) + ".js";
    e.content = text(random, random.below(5000));
    e.method = 8;
    e.external_attributes = uint32_t{i % 7 == 0 ? 0100755u : 0100644u} << 16;
    zip.add(std::move(e));
  }
  Generated archive;
  archive.bytes = zip.build().bytes;
  // A umask that takes the owner's write and search away: the directories
  // made are given them back, by either writer.
  for (const mode_t mask : {mode_t{022}, mode_t{0377}}) {
    for (const bool exists : {false, true}) {
      archive.destination_exists = exists;
      Outcome one;
      Outcome threads;
      {
        const testing::UmaskScope scope(mask);
        one = extract(archive, ParallelWritersMode::Off);
        threads = extract(archive, ParallelWritersMode::Auto);
      }
      EXPECT_EQ(one.error, "") << mask;
      EXPECT_EQ(threads.error, one.error) << mask;
      EXPECT_EQ(threads.tree, one.tree) << mask;
      EXPECT_GT(threads.tree.size(), 600u) << mask;
    }
  }
}

TEST_P(ParallelWritersTest, EntriesRefusedBeforeTheirDirectoriesAreMade) {
  // The one writer opens an entry's data before it makes anything for it:
  // a directory entry, or a file in new directories, with a method nobody
  // decodes fails with nothing made.
  for (const char* refused : {"new/dir/", "new/deeper/file"}) {
    ziptest::ZipBuilder zip;
    for (int i = 0; i < 20; ++i) {
      ziptest::Entry e;
      e.name = (i == 10 ? std::string(refused) : "ok/f" + std::to_string(i));
      e.content = i == 10 && refused[std::string(refused).size() - 1] == '/' ? "" : "data " + std::to_string(i);
      e.method = i == 10 ? 77 : 8;
      zip.add(std::move(e));
    }
    Generated archive;
    archive.bytes = zip.build().bytes;
    const Outcome one = extract(archive, ParallelWritersMode::Off);
    const Outcome threads = extract(archive, ParallelWritersMode::Always);
    EXPECT_NE(one.error, "") << refused;
    EXPECT_EQ(threads.error, one.error) << refused;
    EXPECT_EQ(threads.tree, one.tree) << refused;
  }
}

class StopAfter final : public ExtractionObserver {
 public:
  explicit StopAfter(size_t entries) : entries_(entries) {}
  bool stop_requested() override { return started_ >= entries_; }
  void entry_started(const EntryRecord&) override { ++started_; }

 private:
  size_t entries_;
  size_t started_ = 0;
};

TEST_P(ParallelWritersTest, AStopLeavesWholeFilesOfAPrefix) {
  ziptest::ZipBuilder zip;
  Random random(11);
  for (int i = 0; i < 200; ++i) {
    ziptest::Entry e;
    e.name = "s/t" + std::to_string(i % 5) + "/f" + std::to_string(i);
    e.content = text(random, 1000 + random.below(60000));
    e.method = 8;
    zip.add(std::move(e));
  }
  Generated archive;
  archive.bytes = zip.build().bytes;
  const Outcome whole = extract(archive, ParallelWritersMode::Off);
  StopAfter observer(50);
  const Outcome stopped = extract(archive, ParallelWritersMode::Always, &observer);
  EXPECT_NE(stopped.error.find("The operation was aborted"), std::string::npos) << stopped.error;
  size_t files = 0;
  for (const auto& [path, line] : stopped.tree) {
    ASSERT_EQ(whole.tree.count(path), 1u) << path;
    if (line.find(" file ") == std::string::npos) continue;
    ++files;
    EXPECT_EQ(line, whole.tree.at(path)) << path;
  }
  // The stop comes once 50 entries were reported; each reported one stays.
  EXPECT_GE(files, 50u);
  EXPECT_LT(files, 200u);
}

INSTANTIATE_TEST_SUITE_P(FromMemoryAndFromAFile, ParallelWritersTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

}  // namespace
}  // namespace zv::zip
