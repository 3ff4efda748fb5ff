// Snapshots of a tree that show whether anything in it changed, and the
// small file and mode helpers the extraction tests build their trees with
// inside the shared scratch directory.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "scratch_dir.h"

namespace zv::zip::testing {

using test_support::ScratchDir;

// One line per object: relative path, type, permission bits, and the content
// of files or the target of links.
inline void snapshot_into(const std::string& root, const std::string& relative,
                          std::map<std::string, std::string>& out) {
  const std::string full = relative.empty() ? root : root + "/" + relative;
  struct stat st;
  // lstat describes a link itself, not its target. A missing root adds nothing, so its snapshot is
  // an empty map.
  if (::lstat(full.c_str(), &st) != 0) return;
  std::ostringstream line;
  // The mask keeps setuid, setgid and sticky bits as well as rwx; a 0755 directory becomes "755
  // dir".
  line << std::oct << (st.st_mode & 07777) << ' ';
  if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    // readlink adds no terminator, so n sets the string's length; a failure (-1) gives an empty
    // target.
    const ssize_t n = ::readlink(full.c_str(), target, sizeof target);
    line << "link " << std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
  } else if (S_ISDIR(st.st_mode)) {
    line << "dir";
  } else if (S_ISREG(st.st_mode)) {
    std::ifstream in(full, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    line << "file " << content.str();
  } else {
    line << "other";
  }
  // The map sorts by path, so the order readdir returns names in cannot make two snapshots differ.
  out[relative.empty() ? "." : relative] = line.str();
  // A link to a directory also stops here, which keeps the walk inside root and free of link
  // cycles.
  if (!S_ISDIR(st.st_mode)) return;
  DIR* dir = ::opendir(full.c_str());
  if (dir == nullptr) return;
  while (dirent* item = ::readdir(dir)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    snapshot_into(root, relative.empty() ? name : relative + "/" + name, out);
  }
  ::closedir(dir);
}

inline std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  snapshot_into(root, "", out);
  return out;
}

inline void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A dangling link counts as existing.
inline bool exists_no_follow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Includes the file type bits: a 0644 regular file gives 0100644. Zero means lstat failed.
inline mode_t mode_of(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

inline void make_link(const std::string& target, const std::string& at) {
  if (::symlink(target.c_str(), at.c_str()) != 0) throw std::runtime_error("symlink failed: " + at);
}

inline void make_dir(const std::string& path) {
  // The umask still applies: under 077 the new directory gets 0700.
  if (::mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("mkdir failed: " + path);
}

// Sets the umask for one scope.
class UmaskScope {
 public:
  // umask returns the old mask as it sets the new one. The mask belongs to the whole process, so
  // other threads see the change too.
  explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous_); }

 private:
  mode_t previous_;
};

}  // namespace zv::zip::testing
