// The calls that differ from one operating system to the next, named after
// what their callers need rather than after the system call that does it.
//
// Everything else in the tree is POSIX (openat, fstatat, mkdirat, symlinkat,
// readlinkat, unlinkat, pthreads, mmap) or in every C library that matters
// (memmem). The implementation files
// (linux_*.cpp) are the ones a port replaces; PORTING.md lists each function
// with its equivalents elsewhere and the tests that hold the contract.
//
// Every function returns what the system call it stands for returns: a
// descriptor or 0, and -1 with errno set on failure, so that callers report
// the same error numbers whatever the implementation.
#pragma once

#include <sys/types.h>

#include <string>

namespace zv::platform {

// ---- Handles for the extraction walk ----------------------------------------
//
// A handle names one object for the *at calls, fstat and chmod_handle, and is
// never read from or written to. Taking one must not have any effect on the
// object: no open of a FIFO (which would block) or a device (which may act on
// being opened), no need for read permission on a directory that only has to
// be searched. Every handle is close-on-exec.

// A handle on the directory `name` inside `dir_fd`. A final symbolic link is
// not followed: a link, like any object that is not a directory, fails with
// ENOTDIR (the walk then looks at it without following it).
int open_directory_handle(int dir_fd, const char* name);

// A handle on the directory at `path`, an absolute path already resolved
// (links in it are followed: it is the caller's own, canonical destination).
int open_directory_handle(const char* path);

// A handle on whatever `name` inside `dir_fd` is (a file, a directory, a
// link, a FIFO, a device), without following a final link.
int open_object_handle(int dir_fd, const char* name);

// What open_object_handle may return instead, errno untouched, where the
// system cannot take a handle on an object without opening it (no O_PATH):
// for anything that is not a regular file, which is then never opened. A
// caller looking for a regular file passes it by. The Linux implementation
// never returns it.
inline constexpr int kObjectNotHeld = -2;

// chmod of the object `fd` is a handle on, even where fchmod refuses the
// handle; never through a name that could be resolved again to another
// object. 0, or -1 with errno set.
int chmod_handle(int fd, mode_t mode);

// ---- Error texts ----------------------------------------------------------------

// The C library's description of an errno value ("No such file or
// directory"), or an empty string where it has none for the value.
std::string error_description(int error_number);

}  // namespace zv::platform
