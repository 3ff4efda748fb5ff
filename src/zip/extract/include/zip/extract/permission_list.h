// Modes to apply once every entry is written, children before parents.
//
// Modes are applied at the end so that a read-only mode cannot stop a later
// entry from rewriting the same file, and so that a failed extraction leaves
// its files with the modes they were created with.
//
// Each mode belongs to the file that was written, not to its name: the list
// keeps the file's device and inode, reaches the name again from the base
// directory's handle without following any link, and changes the mode
// through a handle to what it found, only if that is still the same file.
// Something another process put at the name meanwhile (a link to a file
// elsewhere, another file) is left alone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zip/open/open.h"

namespace zv::zip {

// Orders paths part by part ("/"-separated, each part compared as bytes), so
// that a path sorts before every longer path that begins with it.
struct PathPartsLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

// Which object a mode is meant for.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

class PermissionList {
 public:
  struct Target {
    uint16_t mode = 0;
    FileIdentity file;
    // The file's permission bits already are the recorded ones and no
    // set-user-ID, set-group-ID or sticky bit is involved: no chmod needed
    // (most files with an ordinary umask). Special bits are always applied,
    // since chmod may itself clear them.
    bool in_place = false;
  };

  // `path` lies under the base directory given to apply(). A path already
  // present gets the new mode and file. `current` is the file's mode as it
  // stands now.
  void record(std::string path, uint16_t mode, FileIdentity file, std::optional<uint32_t> current = std::nullopt);
  // The paths recorded, each counted once.
  size_t size() const;
  // Gives every recorded file its mode, passed whole (set-user-ID,
  // set-group-ID and sticky bits included), from the greatest path down. The
  // names are looked up from `base_fd` (the directory `base_path` names)
  // without following links; a lookup that fails ends the pass with its
  // error, and a name that now holds another object is skipped.
  ArchiveResult<Unit> apply(int base_fd, const std::string& base_path) const;

 private:
  struct Recorded {
    std::string path;
    Target target;
  };
  // The records in table order, sorted only when a mode is to be applied:
  // recording is then one append per file, where a sorted map paid a
  // comparison of long paths a dozen times per file.
  std::vector<Recorded> recorded_;
  bool any_to_apply_ = false;

  // Each path's last record, greatest path first; with `only_to_apply`,
  // of the paths with any record that is not in place.
  std::vector<const Recorded*> last_records_greatest_first(bool only_to_apply) const;
};

}  // namespace zv::zip
