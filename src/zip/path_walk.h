// Resolving an entry's parts to a place under the base directory, one part at
// a time, without ever letting an existing symbolic link lead outside it.
//
// For every part the walker looks at what is on disk (without following a
// final link). A missing intermediate part is created as a directory. A
// symbolic link is followed only when its target is absolute and lies under
// the base directory by its parts; the rest of the target is then walked part
// by part from the base, so every link met on the way is examined the same
// way. All links met while resolving one part of the entry share an
// allowance of five: four are followed, the fifth fails.
//
// The walk works on directory handles (O_PATH, O_NOFOLLOW, *at calls) rather
// than re-resolving path strings: each object is looked at in the directory
// that was just examined, so a concurrent change can not splice an unchecked
// link into an already checked prefix. The results and the error numbers are
// those of the path-based walk: a path string is kept alongside, its length is
// checked as the kernel would check it, and "Not a directory" is reported
// where a path-based lookup would report it.
//
// The walker remembers the directories it resolved for the previous entry's
// parent parts: archives list siblings together, so most entries need no
// lookups but their own final part. Reuse is sound because extraction only
// adds names where nothing was; it never removes, renames or replaces an
// object it has walked through.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zip/archive.h"
#include "zip/split_name.h"
#include "zip/unique_fd.h"

namespace zv::zip {

// What the walk found at the output path.
enum class LeafState {
  Missing,    // nothing there (only ever the entry's final part)
  Directory,  // a directory (not a link)
  Other,      // a regular file or another non-directory that is not a link
};

// The object at the output path: `name` inside the directory `dir_fd`, or
// the directory itself when `name` is empty. Valid until the next walk.
struct OutputLocation {
  int dir_fd = -1;
  std::string_view name;
  LeafState state = LeafState::Missing;
  const std::string* path = nullptr;  // the output path, for messages and modes
};

class PathWalker {
 public:
  // `base_path` is the canonical absolute destination (realpath's result).
  static ArchiveResult<PathWalker> open(std::string base_path);

  PathWalker(PathWalker&&) noexcept;
  PathWalker& operator=(PathWalker&&) noexcept;
  ~PathWalker();

  const std::string& base_path() const;

  // The whole walk of an entry's parts, the final part included.
  ArchiveResult<OutputLocation> walk(const NameParts& parts);

  // The walk of a file entry followed by its open (write-only, create with
  // mode 0o666, truncate). Same result as walk() then open, with one call
  // fewer when the final part is not an existing link.
  ArchiveResult<UniqueFd> create_file(const NameParts& parts);

  // The walk of a directory entry, then the directory created if missing
  // and given owner read, write and search permission.
  ArchiveResult<Unit> create_directory(const NameParts& parts);

  // A symbolic link at a location from walk(), target unchanged.
  static ArchiveResult<Unit> create_symlink(const OutputLocation& location, const std::string& target);

  // Takes back the file that create_file just opened as `file` (its data
  // failed the CRC check): the contents are truncated through the descriptor,
  // and the name is removed if it still names that same file.
  ArchiveResult<Unit> remove_created_file(int file);

  // The output path of the most recent walk.
  const std::string& output_path() const;

  struct State;

 private:
  explicit PathWalker(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zv::zip
