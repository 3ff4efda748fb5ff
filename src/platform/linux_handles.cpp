// Handles for the extraction walk on Linux: O_PATH descriptors, which refer
// to an object without opening it (a FIFO does not block, a device's open is
// never called, a directory needs only search permission), and the mode
// changed through them.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/platform.h"

namespace zv::platform {
namespace {

// With O_DIRECTORY, a final link that is not followed fails as a
// non-directory: ENOTDIR, the contract's error.
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kBaseDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
constexpr int kObjectFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// fchmodat2 (Linux 6.6) takes AT_EMPTY_PATH, so an O_PATH descriptor can be
// used directly; the number is the same on every architecture.
#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452
#endif

std::atomic<bool> fchmodat2_missing{false};

}  // namespace

int open_directory_handle(int dir_fd, const char* name) { return ::openat(dir_fd, name, kDirectoryFlags); }

int open_directory_handle(const char* path) { return ::open(path, kBaseDirectoryFlags); }

int open_object_handle(int dir_fd, const char* name) { return ::openat(dir_fd, name, kObjectFlags); }

int chmod_handle(int fd, mode_t mode) {
  if (!fchmodat2_missing.load(std::memory_order_relaxed)) {
    if (::syscall(SYS_fchmodat2, fd, "", mode, AT_EMPTY_PATH) == 0) return 0;
    // EPERM may be a genuine refusal, or a seccomp filter (container
    // runtimes) that does not know the call: the fallback tells them apart.
    if (errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM) return -1;
  }
  // Older kernels: the descriptor's /proc entry names the very object it
  // refers to, whatever has happened to its name since.
  const std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
  const int result = ::chmod(proc_path.c_str(), mode);
  if (result == 0) fchmodat2_missing.store(true, std::memory_order_relaxed);
  return result;
}

}  // namespace zv::platform
