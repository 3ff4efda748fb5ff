// Buffers given back by the writer are taken again by later entries: the
// trees stay those of sequential extraction, buffers are indeed taken again,
// and every byte charged to the budget is given back once extraction ends,
// kept buffers included. A writer waiting for memory counts kept buffers as
// room to be freed: were they counted as held, it would wait for ever (no
// worker starts an entry while a writer waits), here until the observer's
// deadline stops it.
#include <gtest/gtest.h>
#include <lzma.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "scratch_tree.h"
#include "text_gen.h"
#include "zip/extract/decode_ahead.h"
#include "zip/extract/extract.h"
#include "zip_builder.h"

namespace zv::zip {
namespace {

using test_support::text;
using testing::ScratchDir;

ziptest::Entry deflated(size_t i, size_t bytes) {
  ziptest::Entry e;
  e.name = "k/f" + std::to_string(1000 + i);
  e.content = text(i, bytes);
  e.method = 8;
  return e;
}

// XZ (method 95) at preset 6: its decoder state, some 9 MiB, is more than
// the whole budget of these tests.
ziptest::Entry xz_entry(size_t i, size_t bytes) {
  ziptest::Entry e;
  e.name = "k/x" + std::to_string(1000 + i);
  const std::string content = text(i, bytes);
  std::string data(lzma_stream_buffer_bound(content.size()), '\0');
  size_t written = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC32, nullptr, reinterpret_cast<const uint8_t*>(content.data()),
                                    content.size(), reinterpret_cast<uint8_t*>(data.data()), &written, data.size()),
            LZMA_OK);
  data.resize(written);
  e.content = data;
  e.uncompressed_size_override = content.size();
  e.crc32_override = ziptest::crc32_of(content);
  e.method = 95;
  return e;
}

// Waits for memory like a background call, but gives up after a while.
class StopAtDeadline final : public ExtractionObserver {
 public:
  bool stop_requested() override { return std::chrono::steady_clock::now() > deadline_; }
  void entry_started(const EntryRecord&) override {}

 private:
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(10);
};

class DecodeAheadReuseTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = extraction_settings(); }
  void TearDown() override {
    set_extraction_settings(saved_);
    set_decode_ahead_enabled(true);
    set_parallel_writers_mode(ParallelWritersMode::Auto);
  }

  // The one writer alone against decoding ahead, with the writer threads
  // unless `writers` says otherwise.
  std::string extract(const std::string& bytes, bool ahead, const std::string& dest, ExtractionObserver* observer,
                      ParallelWritersMode writers = ParallelWritersMode::Auto) {
    set_decode_ahead_enabled(ahead);
    set_parallel_writers_mode(ahead ? writers : ParallelWritersMode::Off);
    auto opened = openArchive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!opened.ok()) return "open: " + opened.error().display();
    auto done = extractAll(opened.value(), dest, observer);
    return done.ok() ? std::string() : done.error().display();
  }

  ExtractionSettings saved_;
  ScratchDir scratch_;
};

TEST_F(DecodeAheadReuseTest, BuffersAreTakenAgainAndTheBudgetEmpties) {
  struct Case {
    const char* name;
    ExtractionSettings settings;
    std::function<size_t(size_t)> size_of;  // entry i's size
  };
  const std::vector<Case> cases = {
      {"mixed sizes, default budget", extraction_settings(), [](size_t i) { return 33000 + (i * 7919) % 13 * 16000; }},
      // Room for a few buffers only: kept ones are freed for larger entries.
      {"mixed sizes, two workers and 1 MiB", {2, 1u << 20}, [](size_t i) { return 33000 + (i * 7919) % 13 * 16000; }},
      // Every few entries larger than any kept buffer.
      {"growing sizes, two workers and 1 MiB", {2, 1u << 20}, [](size_t i) { return 33000 + i / 8 * 9000; }},
  };
  size_t serial = 0;
  // Which entries a worker decodes, and so which buffers come back to be
  // taken again, depends on how the threads are scheduled: reuse is asked
  // of the three extractions together, never of one.
  const uint64_t reused_before = DecodeAhead::buffers_reused();
  for (const Case& c : cases) {
    set_extraction_settings(c.settings);
    ziptest::ZipBuilder zip;
    for (size_t i = 0; i < 160; ++i) zip.add(deflated(i, c.size_of(i)));
    const std::string bytes = zip.build().bytes;
    const std::string sequential = scratch_ / ("s" + std::to_string(serial));
    ASSERT_EQ(extract(bytes, false, sequential, nullptr), "") << c.name;
    // The writer threads decode most entries themselves, their window being
    // wide: buffers come back to be taken again mostly to the one writer.
    for (const ParallelWritersMode writers : {ParallelWritersMode::Off, ParallelWritersMode::Auto}) {
      const std::string ahead = scratch_ / ("a" + std::to_string(serial++));
      EXPECT_EQ(extract(bytes, true, ahead, nullptr, writers), "") << c.name;
      EXPECT_EQ(testing::snapshot(ahead), testing::snapshot(sequential)) << c.name;
      EXPECT_EQ(extraction_bytes_charged(), 0u) << c.name;
    }
  }
  EXPECT_GT(DecodeAhead::buffers_reused(), reused_before);
}

TEST_F(DecodeAheadReuseTest, AWriterWaitingForMemoryFreesKeptBuffers) {
  set_extraction_settings({2, 1u << 20});
  ziptest::ZipBuilder zip;
  for (size_t i = 0; i < 30; ++i) zip.add(deflated(i, 100000 + i * 1000));
  // Left to the writer: its state fits no budget, so it waits for one it can
  // have while the buffers of the entries before it are kept.
  zip.add(xz_entry(30, 64000));
  for (size_t i = 31; i < 60; ++i) zip.add(deflated(i, 100000 + i * 1000));
  const std::string bytes = zip.build().bytes;
  ASSERT_EQ(extract(bytes, false, scratch_ / "sequential", nullptr), "");
  StopAtDeadline observer;
  // Whether buffers were kept by the time the writer waits depends on the
  // scheduling; what must hold every time is that it never waits for ever.
  EXPECT_EQ(extract(bytes, true, scratch_ / "ahead", &observer), "");
  EXPECT_EQ(testing::snapshot(scratch_ / "ahead"), testing::snapshot(scratch_ / "sequential"));
  EXPECT_EQ(extraction_bytes_charged(), 0u);
}

}  // namespace
}  // namespace zv::zip
