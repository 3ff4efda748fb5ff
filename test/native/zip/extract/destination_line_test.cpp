// The destination line: one spelling per folder, and who waits for whom.
#include "zip/extract/destination_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "scratch_dir.h"

namespace zv::zip {
namespace {

class DestinationLineTest : public ::testing::Test {
 protected:
  test_support::ScratchDir scratch_{"zarvik-line"};
  const std::string root_ = scratch_.path();
};

TEST_F(DestinationLineTest, EverySpellingOfOneFolderGivesOneKey) {
  std::filesystem::create_directories(root_ + "/d/x");
  std::filesystem::create_directory_symlink(root_ + "/d", root_ + "/link");
  const std::string key = destination_key(root_ + "/d");
  EXPECT_EQ(key, root_ + "/d");
  for (const std::string& spelling : {root_ + "/link", root_ + "/d/", root_ + "//d/./x/..", root_ + "/link/x/../"}) {
    EXPECT_EQ(destination_key(spelling), key) << spelling;
  }
  // Folders not made yet are resolved by name under the deepest real one.
  EXPECT_EQ(destination_key(root_ + "/link/new/../other/sub"), key + "/other/sub");
  EXPECT_EQ(destination_key(root_ + "/link/new/../../d"), key);
}

// Waits in another thread; true once it got its turn.
struct Waiter {
  explicit Waiter(DestinationTurn turn) : turn_(std::move(turn)) {
    thread_ = std::thread([this] {
      got_ = turn_.wait([this] { return give_up_.load(); });
      done_ = true;
    });
  }
  ~Waiter() {
    give_up_ = true;
    thread_.join();
  }
  bool settled_within_ms(int ms) {
    for (int i = 0; i < ms && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done_;
  }
  DestinationTurn turn_;
  std::thread thread_;
  std::atomic<bool> give_up_{false};
  std::atomic<bool> done_{false};
  bool got_ = false;
};

TEST_F(DestinationLineTest, OverlappingFoldersWaitInOrderOthersDoNot) {
  DestinationTurn first = DestinationTurn::join("/t/d");
  ASSERT_TRUE(first.wait([] { return false; }));
  // "/t/dd" shares a prefix with "/t/d", not a folder; "/t" holds both, so
  // it waits for everyone before it.
  Waiter beside(DestinationTurn::join("/t/dd"));
  Waiter inside(DestinationTurn::join("/t/d/sub"));
  Waiter same(DestinationTurn::join("/t/d"));
  Waiter outside(DestinationTurn::join("/t"));
  EXPECT_TRUE(beside.settled_within_ms(2000));
  EXPECT_TRUE(beside.got_);
  EXPECT_FALSE(inside.settled_within_ms(50));
  EXPECT_FALSE(same.done_);
  EXPECT_FALSE(outside.done_);
  first.leave();
  // "/t/d/sub" and "/t/d" overlap each other, so only the earlier goes.
  EXPECT_TRUE(inside.settled_within_ms(2000));
  EXPECT_FALSE(same.settled_within_ms(50));
  inside.turn_.leave();
  EXPECT_TRUE(same.settled_within_ms(2000));
  same.turn_.leave();
  EXPECT_FALSE(outside.settled_within_ms(50));
  beside.turn_.leave();
  EXPECT_TRUE(outside.settled_within_ms(2000));
  EXPECT_TRUE(outside.got_);
}

TEST_F(DestinationLineTest, AWaiterThatGivesUpLeavesTheLine) {
  DestinationTurn first = DestinationTurn::join("/g/d");
  ASSERT_TRUE(first.wait([] { return false; }));
  Waiter quitter(DestinationTurn::join("/g/d"));
  Waiter next(DestinationTurn::join("/g/d"));
  quitter.give_up_ = true;
  EXPECT_TRUE(quitter.settled_within_ms(2000));
  EXPECT_FALSE(quitter.got_);
  EXPECT_FALSE(next.settled_within_ms(50));
  first.leave();
  EXPECT_TRUE(next.settled_within_ms(2000));
  EXPECT_TRUE(next.got_);
}

}  // namespace
}  // namespace zv::zip
