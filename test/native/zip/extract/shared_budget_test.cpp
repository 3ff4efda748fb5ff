// Many extractions at once over the process's few workers and little
// memory: every tree as sequential extraction leaves it, every byte charged
// given back, the workers never more than asked for; writers that may wait
// for memory (an observer is given) and writers that never do side by side.
// Run under ThreadSanitizer too: this is where the sessions meet.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "scratch_tree.h"
#include "text_gen.h"
#include "zip/extract/extract.h"
#include "zip_builder.h"

namespace zv::zip {
namespace {

using test_support::text;
using testing::ScratchDir;

std::string numbered(const char* prefix, size_t n) {
  std::string name(prefix);
  name += std::to_string(n);
  return name;
}

class NeverStop final : public ExtractionObserver {
 public:
  bool stop_requested() override { return false; }
  void entry_started(const EntryRecord&) override {}
};

class SharedBudgetTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = extraction_settings(); }
  void TearDown() override {
    set_extraction_settings(saved_);
    set_decode_ahead_enabled(true);
  }
  ExtractionSettings saved_;
};

TEST_F(SharedBudgetTest, ConcurrentExtractionsOverTwoWorkersAndOneMiB) {
  set_extraction_settings({2, 1u << 20});
  ziptest::ZipBuilder zip;
  for (size_t i = 0; i < 20; ++i) {
    ziptest::Entry e;
    e.name = numbered("f", i);
    // 40 KiB to 1.2 MiB: some larger than the whole budget.
    e.content = text(i, (40u << 10) + i * 60000);
    e.method = 8;
    zip.add(std::move(e));
  }
  const ziptest::ZipImage image = zip.build();
  ScratchDir scratch;
  auto extract = [&](const std::string& dest, ExtractionObserver* observer) {
    auto opened = openArchive(reinterpret_cast<const uint8_t*>(image.bytes.data()), image.bytes.size());
    if (!opened.ok()) return opened.error().display();
    auto done = extractAll(opened.value(), dest, observer);
    return done.ok() ? std::string() : done.error().display();
  };
  set_decode_ahead_enabled(false);
  ASSERT_EQ(extract(scratch / "sequential", nullptr), "");
  const auto expected = testing::snapshot(scratch / "sequential");
  set_decode_ahead_enabled(true);

  constexpr size_t kCalls = 12;
  std::vector<std::string> errors(kCalls);
  std::vector<std::thread> calls;
  std::atomic<uint32_t> most_workers{0};
  for (size_t i = 0; i < kCalls; ++i) {
    calls.emplace_back([&, i] {
      NeverStop observer;
      // Every other call waits for memory like a background call.
      errors[i] = extract(scratch / numbered("d", i), i % 2 ? &observer : nullptr);
      uint32_t seen = decode_ahead_workers();
      uint32_t most = most_workers.load();
      while (seen > most && !most_workers.compare_exchange_weak(most, seen)) {}
    });
  }
  for (std::thread& call : calls) call.join();
  for (size_t i = 0; i < kCalls; ++i) {
    EXPECT_EQ(errors[i], "") << i;
    EXPECT_EQ(testing::snapshot(scratch / numbered("d", i)), expected) << i;
  }
  EXPECT_LE(most_workers.load(), 2u);
  EXPECT_EQ(extraction_bytes_charged(), 0u);
}

}  // namespace
}  // namespace zv::zip
