// Resolving an entry's parts to a place under the base directory, one part at
// a time, without ever letting an existing symbolic link lead outside it.
//
// For every part the walker looks at what is on disk (without following a
// final link). A missing intermediate part is created as a directory. A
// symbolic link is followed only when its target is absolute and lies under
// the base directory by its parts; the rest of the target is then walked part
// by part from the base, so every link met on the way is examined the same
// way. All links met while resolving one part of the entry share an
// allowance of five: four are followed, the fifth fails. A link is followed
// only when the system reads the same parts in its target as the split does
// (no backslash, leading "//" prefix or ".." that the kernel would resolve
// otherwise), so the walk never goes where the link does not lead. The
// parts looked at for one entry, those of link targets included, are
// bounded (256 plus 8 per part of the entry), which keeps the cost of links
// built to re-walk deep targets linear in the archive's size.
//
// The walk works on directory handles (platform/platform.h: O_PATH on Linux,
// a final link never followed; *at calls) rather than re-resolving path
// strings: each object is looked at in the directory that was just examined,
// so a concurrent change can not splice an unchecked link into an already
// checked prefix. The results and the error numbers are
// those of the path-based walk: a path string is kept alongside, its length is
// checked as the kernel would check it, and "Not a directory" is reported
// where a path-based lookup would report it.
//
// The walker remembers the directories it resolved for the previous entry's
// parent parts: archives list siblings together, so most entries need no
// lookups but their own final part. Reuse is sound because extraction only
// adds names where nothing was; it never removes, renames or replaces a
// directory it has walked through. A remembered handle keeps naming the
// directory that was checked even if another process puts a link at its
// name meanwhile.
//
// Nothing at the output path is ever written through: a new file is created
// exclusively, an existing regular file with one link is opened (without
// blocking) and truncated, anything else that is not a directory is
// replaced. Directory modes are changed through handles opened without
// following links, right after creation.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "unique_fd.h"
#include "zip/extract/split_name.h"
#include "zip/open/open.h"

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
  // The base directory's handle (platform::open_directory_handle), valid while
  // the walker lives.
  int base_fd() const;

  // The whole walk of an entry's parts, the final part included.
  ArchiveResult<OutputLocation> walk(const NameParts& parts);

  // The walk of a file entry followed by its open (write-only, create with
  // mode 0o666). An existing regular file with one link is truncated; any
  // other non-directory there (more links, a FIFO, a socket, a device) is
  // unlinked and replaced by a new file; no open blocks. Same result as
  // walk() then open, with one call fewer when the final part is not an
  // existing link.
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

  // Parts the most recent walk looked at, those of link targets included
  // (the measure of its bounded work).
  size_t last_walk_steps() const;

  struct State;

 private:
  explicit PathWalker(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zv::zip
