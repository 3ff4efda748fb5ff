// A scratch directory for tests that write to disk: made fresh with mkdtemp
// under the system's temporary folder, known by its resolved path (so paths
// built on it compare equal to those the code under test resolves), and
// removed with everything in it when the scope ends.
#pragma once

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace zv::test_support {

class ScratchDir {
 public:
  // `prefix` names the directory, so a leftover one tells which test made it.
  explicit ScratchDir(std::string_view prefix = "zarvik-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
    char resolved[PATH_MAX];
    if (::realpath(pattern.c_str(), resolved) == nullptr) {
      ::rmdir(pattern.c_str());
      throw std::runtime_error("realpath failed: " + pattern);
    }
    path_ = resolved;
  }
  ~ScratchDir() { remove_everything(); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  // Tests leave folders without write or search permission behind; each is
  // opened up before the walk descends into it, so removal reaches
  // everything. Links are removed, never followed.
  void remove_everything() const {
    namespace fs = std::filesystem;
    std::error_code ignored;
    const auto open_up = fs::perms::owner_all;
    fs::permissions(path_, open_up, fs::perm_options::add, ignored);
    for (fs::recursive_directory_iterator walk(path_, fs::directory_options::skip_permission_denied, ignored), end;
         walk != end; walk.increment(ignored)) {
      if (walk->is_directory(ignored) && !walk->is_symlink(ignored)) {
        fs::permissions(walk->path(), open_up, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(path_, ignored);
  }

  std::string path_;
};

}  // namespace zv::test_support
