// The extraction worker threads on their own, with stand-in sources: no
// piece of work announced is left unrun however the announcements fall
// against a thread going to sleep (a lost wake-up would leave a piece
// waiting, and the bounded wait fails), the sources are asked in their
// kinds' order, and the threads never exceed the setting and leave when it
// is lowered. Each test runs in a process of its own, so the stand-ins are
// the only sources. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zip/extract/extraction_settings.h"
#include "zip/extract/worker_threads.h"

namespace zv::zip {
namespace {

using std::chrono::steady_clock;

// Pieces of work, each announced with work_appeared(); each run one at a
// time, by any thread, and recorded.
class CountedSource final : public WorkSource {
 public:
  explicit CountedSource(char mark, std::string* log = nullptr, std::mutex* log_mutex = nullptr)
      : mark_(mark), log_(log), log_mutex_(log_mutex) {}

  void add(uint32_t count) { pending_.fetch_add(count, std::memory_order_relaxed); }
  uint64_t done() const { return done_.load(std::memory_order_acquire); }

  bool run_one() override {
    uint32_t pending = pending_.load(std::memory_order_relaxed);
    do {
      if (pending == 0) return false;
    } while (!pending_.compare_exchange_weak(pending, pending - 1, std::memory_order_relaxed));
    if (log_ != nullptr) {
      const std::lock_guard<std::mutex> lock(*log_mutex_);
      *log_ += mark_;
    }
    done_.fetch_add(1, std::memory_order_release);
    return true;
  }

 private:
  const char mark_;
  std::string* log_;
  std::mutex* log_mutex_;
  std::atomic<uint32_t> pending_{0};
  std::atomic<uint64_t> done_{0};
};

// Waits, up to a few seconds, for `done` to hold.
template <typename Done>
bool settles(Done done) {
  const auto until = steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

class WorkerThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = extraction_settings(); }
  void TearDown() override { set_extraction_settings(saved_); }
  ExtractionSettings saved_;
};

TEST_F(WorkerThreadsTest, EveryPieceAnnouncedRunsWhateverTheTiming) {
  set_extraction_settings({3, 1u << 20});
  static CountedSource source('w');
  register_work_source(WorkSourceKind::kWriterJobs, source);
  ASSERT_TRUE(start_extraction_workers());
  // Announcements at once, a little apart (while a thread spins) and long
  // apart (once every thread sleeps), and several at a time from two
  // producers: each piece must run before the next round.
  constexpr uint32_t kRounds = 3000;
  std::atomic<uint64_t> announced{0};
  auto produce = [&](uint32_t seed) {
    for (uint32_t round = 0; round < kRounds; ++round) {
      const uint32_t shape = (round * 7 + seed) % 10;
      if (shape == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
      if (shape == 1) std::this_thread::sleep_for(std::chrono::microseconds(20));
      const uint32_t count = shape == 2 ? 3 : 1;
      source.add(count);
      const uint64_t mine = announced.fetch_add(count) + count;
      work_appeared();
      ASSERT_TRUE(settles([&] { return source.done() >= mine; })) << "round " << round;
    }
  };
  std::thread other(produce, 3);
  produce(0);
  other.join();
  EXPECT_TRUE(settles([&] { return source.done() == announced.load(); }));
  EXPECT_LE(extraction_worker_threads(), 3u);
}

TEST_F(WorkerThreadsTest, WriterJobsComeBeforeDecodingAhead) {
  if (extraction_worker_threads() != 0) GTEST_SKIP() << "needs a process where no thread runs yet";
  set_extraction_settings({1, 1u << 20});
  static std::string log;
  static std::mutex log_mutex;
  static CountedSource writer('w', &log, &log_mutex);
  static CountedSource ahead('a', &log, &log_mutex);
  // Registered in the other order: the kinds decide, not the registration.
  register_work_source(WorkSourceKind::kDecodeAhead, ahead);
  register_work_source(WorkSourceKind::kWriterJobs, writer);
  ahead.add(5);
  writer.add(5);
  // One thread, started with both sources holding work.
  ASSERT_TRUE(start_extraction_workers());
  ASSERT_TRUE(settles([] { return writer.done() + ahead.done() == 10; }));
  const std::lock_guard<std::mutex> lock(log_mutex);
  EXPECT_EQ(log, "wwwwwaaaaa");
}

TEST_F(WorkerThreadsTest, NeverMoreThanTheSettingAndFewerWhenLowered) {
  static CountedSource source('w');
  register_work_source(WorkSourceKind::kWriterJobs, source);
  set_extraction_settings({4, 1u << 20});
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(start_extraction_workers());
    ASSERT_TRUE(start_extraction_worker_if_none_idle());
  }
  EXPECT_EQ(extraction_worker_threads(), 4u);
  set_extraction_settings({1, 1u << 20});
  // Sleeping threads notice once woken; the last one stays.
  ASSERT_TRUE(settles([] {
    work_appeared();
    return extraction_worker_threads() == 1;
  }));
  source.add(50);
  work_appeared();
  EXPECT_TRUE(settles([] { return source.done() == 50; }));
  EXPECT_EQ(extraction_worker_threads(), 1u);
  // Raised again: started on the next use, up to the new count.
  set_extraction_settings({2, 1u << 20});
  ASSERT_TRUE(start_extraction_workers());
  EXPECT_EQ(extraction_worker_threads(), 2u);
}

}  // namespace
}  // namespace zv::zip
