// A path-string walk of entry names, written straight from the rules the
// handle-based walker must match: lstat per part, mkdir for missing
// intermediate parts, links followed only when their absolute target lies
// under the base by its parts, five hops per part of the entry, and at most
// 256 + 8 per entry part parts looked at for one entry. The fuzz
// target runs both walkers on twin trees and compares every result.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "zip/extract/split_name.h"
#include "zip/open/open.h"

namespace zv::zip::reference {

inline std::string os_text(int error_number) { return ArchiveError::io(IoError::from_errno(error_number)).display(); }
inline std::string malformed_text(const char* text) { return ArchiveError::malformed(text).display(); }

inline void join(std::string& path, std::string_view part) {
  if (path.empty() || path.back() != '/') path += '/';
  path += part;
}

// mkdir -p; "" on success, else the display text.
inline std::string create_dir_all(const std::string& path) {
  if (path.empty()) return "";
  if (::mkdir(path.c_str(), 0777) == 0) return "";
  const int error = errno;
  struct stat st;
  if (error == ENOENT) {
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
      std::string parent_result = create_dir_all(path.substr(0, slash));
      if (!parent_result.empty()) return parent_result;
    }
    if (::mkdir(path.c_str(), 0777) == 0) return "";
    const int retry = errno;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "";
    return os_text(retry);
  }
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "";
  return os_text(error);
}

inline std::string make_owned_directory(const std::string& path) {
  std::string made = create_dir_all(path);
  if (!made.empty()) return made;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return os_text(errno);
  if (::chmod(path.c_str(), st.st_mode | 0700) != 0) return os_text(errno);
  return "";
}

inline std::vector<std::string> to_strings(const NameParts& parts) { return {parts.begin(), parts.end()}; }

// The parts POSIX reads; empty when a ".." is among them.
inline std::optional<std::vector<std::string>> slash_parts(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

class PathWalk {
 public:
  explicit PathWalk(std::string base) : base_(std::move(base)) {}

  // Walks the entry's parts; "" on success with the result in path().
  std::string walk(const NameParts& parts) {
    path_ = base_;
    steps_left_ = 256 + 8 * parts.size();
    return walk_list(parts, true, true, nullptr);
  }
  const std::string& path() const { return path_; }

 private:
  std::string walk_list(const NameParts& parts, bool final_flag, bool entry_list, int* shared_hops) {
    for (size_t i = 0; i < parts.size(); ++i) {
      if (steps_left_ == 0) return malformed_text("Extraction followed a symlink too deep");
      --steps_left_;
      int own_hops = 5;
      int* hops = entry_list ? &own_hops : shared_hops;
      const bool is_final = final_flag && i + 1 == parts.size();
      join(path_, parts[i]);
      struct stat st;
      if (::lstat(path_.c_str(), &st) != 0) {
        if (errno != ENOENT) return os_text(errno);
        if (is_final) continue;
        std::string made = make_owned_directory(path_);
        if (!made.empty()) return made;
        continue;
      }
      if (!S_ISLNK(st.st_mode)) continue;
      if (--*hops == 0) return malformed_text("Extraction followed a symlink too deep");
      char buffer[PATH_MAX + 1];
      const ssize_t n = ::readlink(path_.c_str(), buffer, sizeof buffer);
      if (n < 0) return os_text(errno);
      const std::string target(buffer, static_cast<size_t>(n));
      auto target_parts = splitName(target);
      if (!target_parts.ok()) return malformed_text("Invalid symlink target path");
      auto base_parts = splitName(base_);
      if (!base_parts.ok()) return malformed_text("Invalid base path");
      const NameParts& t = target_parts.value();
      const NameParts& b = base_parts.value();
      bool safe = target.front() == '/' && t.size() >= b.size();
      for (size_t k = 0; safe && k < b.size(); ++k) safe = t[k] == b[k];
      // The system must read the same parts: split on "/" alone, nothing
      // but empty and "." parts dropped.
      safe = safe && slash_parts(base_) == std::optional<std::vector<std::string>>(to_strings(b)) &&
             slash_parts(target) == std::optional<std::vector<std::string>>(to_strings(t));
      if (!safe) return malformed_text("Symlink is not inherently safe");
      path_ = base_;
      const NameParts rest(t.begin() + static_cast<std::ptrdiff_t>(b.size()), t.end());
      std::string followed = walk_list(rest, is_final, false, hops);
      if (!followed.empty()) return followed;
    }
    return "";
  }

  std::string base_;
  std::string path_;
  size_t steps_left_ = 0;
};

}  // namespace zv::zip::reference
