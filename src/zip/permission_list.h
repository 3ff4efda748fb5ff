// Modes to apply once every entry is written, children before parents.
//
// Modes are applied at the end so that a read-only mode cannot stop a later
// entry from rewriting the same file, and so that a failed extraction leaves
// its files with the modes they were created with.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_set>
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
  // A path already present gets the new mode. `current` is the file's mode
  // as it stands now, when the caller knows it: a path whose permission bits
  // already are the recorded ones needs no chmod (that saves a path lookup
  // per file, most of them with an ordinary umask). Modes with set-user-ID,
  // set-group-ID or sticky bits are always applied, since chmod may itself
  // clear such bits.
  void record(std::string path, uint16_t mode, std::optional<uint32_t> current = std::nullopt);
  // chmod every path to its mode, the mode passed whole (set-user-ID,
  // set-group-ID and sticky bits included), from the greatest path down.
  ArchiveResult<Unit> apply() const;

  const std::map<std::string, uint16_t, PathPartsLess>& entries() const { return modes_; }

 private:
  std::map<std::string, uint16_t, PathPartsLess> modes_;
  std::unordered_set<std::string> already_in_place_;
};

}  // namespace zv::zip
