// Decoding ahead against sequential extraction, natively (the JavaScript
// tests cover the same over real tools' archives): every archive is extracted
// with decoding ahead off and on, from memory and from a file, and the trees
// and errors must be the same. Run under ThreadSanitizer too, since this is
// where the workers and the writer meet.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "scratch_tree.h"
#include "text_gen.h"
#include "zip/extract/extract.h"
#include "zip_builder.h"

namespace zv::zip {
namespace {

using test_support::text;
using testing::ScratchDir;

constexpr size_t kEntries = 24;

// Deflated entries of 40..63 KiB (all decoded ahead); `change` breaks some.
ziptest::ZipImage archive(const std::function<void(std::vector<ziptest::Entry>&)>& change) {
  std::vector<ziptest::Entry> entries;
  for (size_t i = 0; i < kEntries; ++i) {
    ziptest::Entry e;
    e.name = "d/f" + std::to_string(100 + i);
    e.content = text(i, (40u << 10) + i * 1000);
    e.method = 8;
    entries.push_back(std::move(e));
  }
  change(entries);
  ziptest::ZipBuilder zip;
  for (ziptest::Entry& e : entries) zip.add(std::move(e));
  return zip.build();
}

// Flips bytes in the middle of entry `index`'s compressed data.
void corrupt_data(ziptest::ZipImage& image, size_t index, size_t name_len) {
  const size_t start = image.local_headers[index] + 30 + name_len;
  const size_t end = index + 1 < image.local_headers.size() ? image.local_headers[index + 1] : image.directory_start;
  for (size_t i = (start + end) / 2; i < (start + end) / 2 + 32; ++i)
    image.bytes[i] = static_cast<char>(image.bytes[i] ^ 0x5a);
}

class StopAfter final : public ExtractionObserver {
 public:
  explicit StopAfter(size_t entries) : entries_(entries) {}
  bool stop_requested() override { return started_ > entries_; }
  void entry_started(const EntryRecord&) override { ++started_; }

 private:
  size_t entries_;
  size_t started_ = 0;
};

struct Outcome {
  std::string error;
  std::map<std::string, std::string> tree;
};

class DecodeAheadTest : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override {
    set_decode_ahead_enabled(true);
    set_parallel_writers_mode(ParallelWritersMode::Auto);
  }

  // Extracts `bytes` from memory, or from a file when the parameter says so.
  Outcome extract(const std::string& bytes, bool ahead, ExtractionObserver* observer = nullptr) {
    set_decode_ahead_enabled(ahead);
    // The one writer alone against decoding ahead with the writer threads.
    set_parallel_writers_mode(ahead ? ParallelWritersMode::Auto : ParallelWritersMode::Off);
    const std::string dest = scratch_ / ("d" + std::to_string(serial_++));
    ArchiveResult<OpenedArchive> opened = fail(ArchiveError::entry_not_found());
    if (GetParam()) {
      const std::string path = scratch_ / ("a" + std::to_string(serial_++) + ".zip");
      testing::write_file(path, bytes);
      opened = open_archive_file(path);
    } else {
      opened = openArchive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    if (!opened.ok()) return {"open: " + opened.error().display(), {}};
    auto done = extractAll(opened.value(), dest, observer);
    return {done.ok() ? "" : done.error().display(), testing::snapshot(dest)};
  }

  ScratchDir scratch_;
  size_t serial_ = 0;
};

TEST_P(DecodeAheadTest, SameTreeAndErrorAsSequential) {
  struct Case {
    const char* name;
    std::function<void(std::vector<ziptest::Entry>&)> change;
    size_t corrupt = kEntries;  // entry whose data is flipped, if any
    bool fails;
  };
  const std::vector<Case> cases = {
      {"good", [](auto&) {}, kEntries, false},
      // Its successors are decoded by the time the writer meets it.
      {"bad CRC in entry 2", [](auto& e) { e[2].crc32_override = 1; }, kEntries, true},
      {"corrupt stream in entry 9", [](auto&) {}, 9, true},
      {"entry 5 holds more than it declares", [](auto& e) { e[5].uncompressed_size_override = 40000; }, kEntries,
       false},
      {"unsupported method in entry 7", [](auto& e) { e[7].method = 77; }, kEntries, true},
  };
  for (const Case& c : cases) {
    ziptest::ZipImage image = archive(c.change);
    if (c.corrupt < kEntries) corrupt_data(image, c.corrupt, 6);
    const Outcome sequential = extract(image.bytes, false);
    const Outcome ahead = extract(image.bytes, true);
    EXPECT_EQ(!sequential.error.empty(), c.fails) << c.name << ": " << sequential.error;
    EXPECT_EQ(ahead.error, sequential.error) << c.name;
    EXPECT_EQ(ahead.tree, sequential.tree) << c.name;
  }
}

// More entries than can be in flight at once: buffers given back are kept
// and taken again by later entries of other sizes, or freed to make room.
TEST_P(DecodeAheadTest, BuffersTakenAgainGiveTheSameTree) {
  const auto many = [](const std::function<void(std::vector<ziptest::Entry>&)>& change) {
    std::vector<ziptest::Entry> entries;
    for (size_t i = 0; i < 240; ++i) {
      ziptest::Entry e;
      e.name = "m/f" + std::to_string(1000 + i);
      e.content = text(i, (33u << 10) + ((i * 7919) % 13) * (16u << 10));
      e.method = 8;
      entries.push_back(std::move(e));
    }
    change(entries);
    ziptest::ZipBuilder zip;
    for (ziptest::Entry& e : entries) zip.add(std::move(e));
    return zip.build().bytes;
  };
  const std::vector<std::pair<std::string, bool>> results = {
      {many([](auto&) {}), false},
      {many([](auto& e) { e[150].uncompressed_size_override = 40000; }), false},
      {many([](auto& e) { e[200].crc32_override = 1; }), true},
  };
  for (const auto& [bytes, fails] : results) {
    const Outcome sequential = extract(bytes, false);
    const Outcome ahead = extract(bytes, true);
    EXPECT_EQ(!sequential.error.empty(), fails) << sequential.error;
    EXPECT_EQ(ahead.error, sequential.error);
    EXPECT_EQ(ahead.tree, sequential.tree);
  }
}

TEST_P(DecodeAheadTest, AStopEndsItWithTheEntriesBeforeItWhole) {
  const ziptest::ZipImage image = archive([](auto&) {});
  const Outcome whole = extract(image.bytes, false);
  StopAfter observer(10);
  const Outcome stopped = extract(image.bytes, true, &observer);
  EXPECT_NE(stopped.error.find("The operation was aborted"), std::string::npos) << stopped.error;
  size_t files = 0;
  for (const auto& [path, line] : stopped.tree) {
    if (path.rfind("d/", 0) != 0) continue;  // the destination and d itself
    ++files;
    // Every entry but the one being written when the stop came is whole.
    if (files <= 10) {
      EXPECT_EQ(line, whole.tree.at(path)) << path;
    }
  }
  EXPECT_GE(files, 10u);
  EXPECT_LE(files, 11u);
}

INSTANTIATE_TEST_SUITE_P(FromMemoryAndFromAFile, DecodeAheadTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

}  // namespace
}  // namespace zv::zip
