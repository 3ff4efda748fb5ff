// Modes to apply once every entry is written, children before parents.
//
// Modes are applied at the end so that a read-only mode cannot stop a later
// entry from rewriting the same file, and so that a failed extraction leaves
// its files with the modes they were created with.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "zip/archive.h"

namespace zv::zip {

// Orders paths part by part ("/"-separated, each part compared as bytes), so
// that a path sorts before every longer path that begins with it.
struct PathPartsLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

class PermissionList {
 public:
  // A path already present gets the new mode.
  void record(std::string path, uint16_t mode);
  // chmod every path to its mode, the mode passed whole (set-user-ID,
  // set-group-ID and sticky bits included), from the greatest path down.
  ArchiveResult<Unit> apply() const;

  const std::map<std::string, uint16_t, PathPartsLess>& entries() const { return modes_; }

 private:
  std::map<std::string, uint16_t, PathPartsLess> modes_;
};

}  // namespace zv::zip
