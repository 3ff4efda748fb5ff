// The platform layer's contract, as the extraction walk relies on it: taking
// a handle never opens the object (a FIFO does not block), a final link is
// never followed, a mode is changed on the object a handle names whatever has
// become of its name, and the errno texts the error messages embed.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <utility>

#include "scratch_dir.h"

namespace zv::platform {
namespace {

class PlatformHandles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    ASSERT_EQ(::mkdir(at("dir").c_str(), 0755), 0);
    const int file = ::open(at("file").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    ASSERT_EQ(::symlink(at("dir").c_str(), at("link-to-dir").c_str()), 0);
    ASSERT_EQ(::symlink(at("file").c_str(), at("link-to-file").c_str()), 0);
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
    root_fd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_fd_, 0);
  }
  void TearDown() override {
    if (root_fd_ >= 0) ::close(root_fd_);
  }

  std::string at(const std::string& name) const { return root_ + "/" + name; }

  // Runs `take` (which takes a handle, perhaps on the FIFO) on another
  // thread and fails if it blocks; a blocked reader is released by opening
  // the FIFO for writing, so the test ends either way. The descriptor, and
  // errno as that thread left it.
  template <typename Take>
  std::pair<int, int> without_blocking(Take take) {
    auto taken = std::async(std::launch::async, [&] {
      errno = 0;
      const int fd = take();
      return std::pair<int, int>{fd, errno};
    });
    if (taken.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
      ADD_FAILURE() << "taking a handle blocked";
      const int writer = ::open(at("fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      const auto result = taken.get();
      if (writer >= 0) ::close(writer);
      return result;
    }
    return taken.get();
  }

  static mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
  }

  test_support::ScratchDir scratch_{"platform-test"};
  std::string root_;
  int root_fd_ = -1;
};

TEST_F(PlatformHandles, DirectoryHandlesRefuseLinksAndNonDirectoriesWithEnotdir) {
  const int dir = open_directory_handle(root_fd_, "dir");
  ASSERT_GE(dir, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(dir, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Usable for the *at calls.
  EXPECT_EQ(::mkdirat(dir, "child", 0755), 0);
  ::close(dir);

  for (const char* name : {"link-to-dir", "link-to-file", "file", "fifo"}) {
    const auto [fd, error] = without_blocking([&] { return open_directory_handle(root_fd_, name); });
    EXPECT_EQ(fd, -1) << name;
    EXPECT_EQ(error, ENOTDIR) << name;
    if (fd >= 0) ::close(fd);
  }
  errno = 0;
  EXPECT_EQ(open_directory_handle(root_fd_, "missing"), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(PlatformHandles, BaseDirectoryHandleFollowsLinksInItsPath) {
  const int via_link = open_directory_handle(at("link-to-dir").c_str());
  ASSERT_GE(via_link, 0);
  EXPECT_EQ(::mkdirat(via_link, "through-link", 0755), 0);
  ::close(via_link);
  EXPECT_TRUE(S_ISDIR(mode_of(at("dir/through-link"))));
  errno = 0;
  EXPECT_EQ(open_directory_handle(at("file").c_str()), -1);
  EXPECT_EQ(errno, ENOTDIR);
}

// A regular file always gets a handle; anything else gets one of its own
// kind, or kObjectNotHeld where the system cannot hold it without opening it.
TEST_F(PlatformHandles, ObjectHandlesNameWhatIsThereWithoutOpeningOrFollowingIt) {
  struct Case {
    const char* name;
    bool (*is_kind)(mode_t);
  };
  const Case cases[] = {
      {"file", [](mode_t m) { return S_ISREG(m); }},
      {"dir", [](mode_t m) { return S_ISDIR(m); }},
      {"link-to-file", [](mode_t m) { return S_ISLNK(m); }},
      {"fifo", [](mode_t m) { return S_ISFIFO(m); }},
  };
  for (const Case& c : cases) {
    const int fd = without_blocking([&] { return open_object_handle(root_fd_, c.name); }).first;
    if (fd == kObjectNotHeld && c.name != std::string("file")) continue;
    ASSERT_GE(fd, 0) << c.name;
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0) << c.name;
    EXPECT_TRUE(c.is_kind(st.st_mode)) << c.name << " " << std::oct << st.st_mode;
    ::close(fd);
  }
  errno = 0;
  EXPECT_EQ(open_object_handle(root_fd_, "missing"), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(PlatformHandles, ChmodHandleChangesTheObjectTheHandleNames) {
  const int file = open_object_handle(root_fd_, "file");
  const int dir = open_directory_handle(root_fd_, "dir");
  ASSERT_GE(file, 0);
  ASSERT_GE(dir, 0);
  EXPECT_EQ(chmod_handle(dir, 0700), 0);
  EXPECT_EQ(mode_of(at("dir")) & 07777, 0700u);
  // The name now holds another file: the mode still goes to the one the
  // handle was taken on.
  ASSERT_EQ(::rename(at("file").c_str(), at("moved").c_str()), 0);
  const int other = ::open(at("file").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(other, 0);
  ::close(other);
  const mode_t newcomer = mode_of(at("file"));
  EXPECT_EQ(chmod_handle(file, 0604), 0);
  EXPECT_EQ(mode_of(at("moved")) & 07777, 0604u);
  EXPECT_EQ(mode_of(at("file")), newcomer);
  ::close(file);
  ::close(dir);
  // (EBADF through fchmodat2, ENOENT through /proc where the kernel or an
  // emulator lacks it: only the failure is the contract.)
  EXPECT_EQ(chmod_handle(-1, 0600), -1);
}

// The texts the tests of the walk and of the JavaScript errors pin; a port
// whose C library words them otherwise changes those messages.
TEST(PlatformErrorText, TheCLibraryTexts) {
  const std::pair<int, const char*> texts[] = {
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {EEXIST, "File exists"},
      {ENOTDIR, "Not a directory"},
      {EISDIR, "Is a directory"},
      {ENAMETOOLONG, "File name too long"},
      {ELOOP, "Too many levels of symbolic links"},
  };
  for (const auto& [number, text] : texts) EXPECT_EQ(error_description(number), text) << number;
}

}  // namespace
}  // namespace zv::platform
