// Opening memory that may go away (a JavaScript environment's Buffer read off
// its thread): the directory is read in steps, teardown gets its turn between
// two of them, and the opening then stops without reading on.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "env_lifetime.h"
#include "zip/open/open.h"
#include "zip_builder.h"

namespace zv::zip {
namespace {

std::string many_entries(int count) {
  ziptest::ZipBuilder zip;
  for (int i = 0; i < count; ++i) zip.add({.name = "n/" + std::to_string(i), .content = ""});
  return zip.build().bytes;
}

ArchiveResult<OpenedArchive> open_in_steps(const std::string& bytes, LifetimeRead* steps) {
  return openArchive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), steps);
}

TEST(LifetimeStepsTest, InStepsOpensTheSameEntries) {
  const std::string bytes = many_entries(10000);
  EnvLifetime lifetime;
  LifetimeRead read(&lifetime);
  auto stepped = open_in_steps(bytes, &read);
  auto whole = open_in_steps(bytes, nullptr);
  ASSERT_TRUE(stepped.ok());
  ASSERT_TRUE(whole.ok());
  ASSERT_EQ(stepped->entries.size(), 10000u);
  for (size_t i = 0; i < whole->entries.size(); ++i) EXPECT_EQ(stepped->entries[i].name, whole->entries[i].name);
  EXPECT_TRUE(read.alive());
}

TEST(LifetimeStepsTest, TeardownGetsItsTurnAndTheOpeningStops) {
  const std::string bytes = many_entries(10000);
  EnvLifetime lifetime;
  LifetimeRead read(&lifetime);
  std::atomic<bool> torn_down{false};
  // What the environment's cleanup hook does.
  std::thread teardown([&] {
    lifetime.alive.store(false, std::memory_order_release);
    { const std::unique_lock wait_for_reads(lifetime.lock); }
    torn_down.store(true);
  });
  while (lifetime.alive.load()) std::this_thread::yield();
  EXPECT_FALSE(torn_down.load());  // held off by the read in progress
  auto opened = open_in_steps(bytes, &read);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().display(), std::string("i/o error: ") + kArchiveMemoryGoneText);
  EXPECT_FALSE(read.alive());
  teardown.join();
  EXPECT_TRUE(torn_down.load());
}

TEST(LifetimeStepsTest, NoLifetimeIsAlwaysAlive) {
  LifetimeRead read(nullptr);
  EXPECT_TRUE(read.alive());
  EXPECT_TRUE(read.renew());
}

}  // namespace
}  // namespace zv::zip
