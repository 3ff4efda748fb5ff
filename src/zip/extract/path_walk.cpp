// The part-by-part walk of an entry's output path (see path_walk.h).
#include "zip/extract/path_walk.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "platform/platform.h"

namespace zv::zip {
namespace {

// Links met while resolving one part of the entry, the one that fails
// included: four are followed, the fifth ends the extraction.
constexpr int kHopAllowance = 5;
// The walk's total work for one entry, in parts looked at (the entry's own
// and those of every link target walked for it): this many for any entry,
// plus this many per part of the entry. An entry that needs no link costs
// one per part; each link followed adds the parts of its target below the
// base. Real links into the destination point a few levels below it, and an
// entry passes through one or two of them at most, far inside the bound;
// only chains built to re-walk deep targets again and again reach it, and
// they fail instead of costing time quadratic in the archive's size.
constexpr size_t kWalkStepsPerEntry = 256;
constexpr size_t kWalkStepsPerPart = 8;
// Attempts to replace what stands at a file's output path when something
// keeps putting objects there between our calls.
constexpr int kReplaceAttempts = 8;
// Parent directories of the previous entry kept open for the next one.
// Deeper levels are walked again; this bounds the descriptors held.
constexpr size_t kMaxCachedLevels = 32;
// Targets read back from links already on disk: Linux limits them to
// PATH_MAX - 1 bytes; other file systems may hand back more, up to this many.
// (An entry's own target, read from the archive, has its bound in extract.cpp.)
constexpr size_t kMaxOnDiskLinkTargetBytes = 1 << 20;

// A new file is created exclusively; an existing object is opened only once
// it is known to be a regular file, never blocking (a FIFO swapped in).
constexpr int kCreateFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr int kRewriteFileFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr mode_t kCreationMode = 0777;
constexpr mode_t kFileCreationMode = 0666;
constexpr mode_t kOwnerAll = 0700;

ArchiveError os_error(int error_number) { return ArchiveError::io(IoError::from_errno(error_number)); }
ArchiveError last_os_error() { return os_error(errno); }

using SharedFd = std::shared_ptr<const UniqueFd>;

SharedFd share(UniqueFd fd) { return std::make_shared<const UniqueFd>(std::move(fd)); }

ArchiveError too_deep() {
  return ArchiveError::malformed("Extraction followed a symlink too deep", FailureTag::UnsafeSymlink);
}

size_t walk_budget(const NameParts& parts) { return kWalkStepsPerEntry + kWalkStepsPerPart * parts.size(); }

// What opening a file entry's output path found.
enum class OpenOutcome { Opened, IsLink, Failed };

// Opens `name` in `dir_fd` for writing the entry. Nothing there: a new file.
// A regular file with one link: that file, truncated. A symbolic link: left
// for the walk (IsLink). A directory: EISDIR. Anything else (a file with
// more links, whose other names may lie outside; a FIFO, a socket, a device)
// is unlinked and replaced by a new file without ever being opened.
OpenOutcome open_output_file(int dir_fd, const char* name, UniqueFd& out, int& error) {
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    UniqueFd created(::openat(dir_fd, name, kCreateFileFlags, kFileCreationMode));
    if (created.valid()) {
      out = std::move(created);
      return OpenOutcome::Opened;
    }
    if (errno != EEXIST) {
      error = errno;
      return OpenOutcome::Failed;
    }
    struct stat st;
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone again: create it
      error = errno;
      return OpenOutcome::Failed;
    }
    if (S_ISLNK(st.st_mode)) return OpenOutcome::IsLink;
    if (S_ISDIR(st.st_mode)) {
      error = EISDIR;
      return OpenOutcome::Failed;
    }
    if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
      UniqueFd existing(::openat(dir_fd, name, kRewriteFileFlags));
      if (!existing.valid()) {
        if (errno == ENOENT || errno == ELOOP || errno == ENXIO) continue;  // changed meanwhile
        error = errno;
        return OpenOutcome::Failed;
      }
      // Decide on what was opened, not on what the name showed a moment ago.
      struct stat opened;
      if (::fstat(existing.get(), &opened) != 0) {
        error = errno;
        return OpenOutcome::Failed;
      }
      if (S_ISREG(opened.st_mode) && opened.st_nlink == 1) {
        const int flags = ::fcntl(existing.get(), F_GETFL);
        if ((flags < 0 || ::fcntl(existing.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) ||
            (opened.st_size != 0 && ::ftruncate(existing.get(), 0) != 0)) {
          error = errno;
          return OpenOutcome::Failed;
        }
        out = std::move(existing);
        return OpenOutcome::Opened;
      }
    }
    if (::unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT) {
      error = errno;
      return OpenOutcome::Failed;
    }
  }
  error = EEXIST;
  return OpenOutcome::Failed;
}

// Gives a directory reached through `dir` owner read, write and search,
// keeping the rest of its mode.
ArchiveResult<Unit> give_owner_access(int dir) {
  struct stat st;
  if (::fstat(dir, &st) != 0) return fail(last_os_error());
  if ((st.st_mode & kOwnerAll) == kOwnerAll) return Unit{};
  if (platform::chmod_handle(dir, (st.st_mode & 07777) | kOwnerAll) != 0) return fail(last_os_error());
  return Unit{};
}

// The parts the operating system reads in `text`: split on "/" alone, empty
// and "." parts dropped. Empty when a ".." makes the meaning depend on what
// lies on disk (the kernel resolves ".." after whatever link precedes it).
std::optional<NameParts> posix_parts(std::string_view text) {
  NameParts parts;
  while (!text.empty()) {
    const size_t slash = text.find('/');
    const std::string_view part = text.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return parts;
}

// Whether `text` means to the operating system what its split parts say: no
// backslash, Windows prefix or ".." read differently by the two.
bool read_alike(std::string_view text, const NameParts& split) {
  const std::optional<NameParts> posix = posix_parts(text);
  return posix && *posix == split;
}

// Where the walk stands: a directory reached and the output path so far, or,
// when `leaf_state` is set, the object `leaf` inside that directory.
struct Cursor {
  SharedFd dir;
  std::string path;
  std::string leaf;
  std::optional<LeafState> leaf_state;
};

void append_part(std::string& path, std::string_view part) {
  if (path.empty() || path.back() != '/') path += '/';
  path += part;
}

// A path-based call refuses a path of PATH_MAX bytes or more before looking
// at any part of it; the handle-based walk reports the same.
ArchiveResult<Unit> check_path_length(const std::string& path) {
  if (path.size() >= PATH_MAX) return fail(os_error(ENAMETOOLONG));
  return Unit{};
}

Result<std::string, int> read_link(int dir_fd, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dir_fd, name.c_str(), target.data(), target.size());
    if (n < 0) return fail(errno);
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    if (target.size() >= kMaxOnDiskLinkTargetBytes) return fail(ENAMETOOLONG);
    target.resize(target.size() * 2);
  }
}

}  // namespace

struct PathWalker::State {
  SharedFd base_fd;
  std::string base_path;
  // Split once; the failure is reported only when a link is met.
  std::string base_text;  // owns the views of base_parts
  Result<NameParts, SplitFailure> base_parts = NameParts{};
  bool base_read_alike = true;  // the base's parts are the system's too

  struct Level {
    std::string part;  // the entry's part that led here
    Cursor cursor;     // resolved to a directory, no leaf
    size_t steps = 0;  // walk steps the entry had used on reaching it
  };
  std::vector<Level> levels;
  Cursor current;         // the result of the most recent walk
  size_t budget = 0;      // walk steps allowed for the current entry
  size_t steps_left = 0;  // of those, not yet used

  Cursor at_base() const { return Cursor{base_fd, base_path, {}, std::nullopt}; }

  // Resolves one part from `c`. `is_final` tells whether it is the entry's
  // last part (a missing final part is left for the entry's writer).
  ArchiveResult<Unit> walk_part(Cursor& c, std::string_view part, bool is_final, int& hops) {
    if (steps_left == 0) return fail(too_deep());
    --steps_left;
    if (c.leaf_state) {
      // A path-based lookup of ".../leaf/part" fails on the leaf (already the
      // last part of c.path), which can only be a non-directory here: a
      // missing leaf is always the entry's last part.
      append_part(c.path, part);
      ZV_TRY(check_path_length(c.path));
      return fail(os_error(*c.leaf_state == LeafState::Missing ? ENOENT : ENOTDIR));
    }
    append_part(c.path, part);
    ZV_TRY(check_path_length(c.path));
    const std::string name(part);
    const int dir_fd = c.dir->get();
    if (!is_final) {
      // Fast path for the common case, an existing directory: one call.
      UniqueFd child(platform::open_directory_handle(dir_fd, name.c_str()));
      if (child.valid()) {
        c.dir = share(std::move(child));
        return Unit{};
      }
      if (errno == ENOENT) return create_intermediate(c, name);
      if (errno != ENOTDIR) return fail(last_os_error());
      // ENOTDIR: a link or another non-directory; look without following.
    }
    struct stat st;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && is_final) {
        c.leaf = name;
        c.leaf_state = LeafState::Missing;
        return Unit{};
      }
      if (errno == ENOENT) return create_intermediate(c, name);  // vanished meanwhile
      return fail(last_os_error());
    }
    if (S_ISLNK(st.st_mode)) return follow(c, name, is_final, hops);
    if (is_final && S_ISDIR(st.st_mode)) {
      c.leaf = name;
      c.leaf_state = LeafState::Directory;
      return Unit{};
    }
    if (S_ISDIR(st.st_mode)) {
      // Became a directory between the two calls: descend after all.
      UniqueFd child(platform::open_directory_handle(dir_fd, name.c_str()));
      if (!child.valid()) return fail(last_os_error());
      c.dir = share(std::move(child));
      return Unit{};
    }
    c.leaf = name;
    c.leaf_state = LeafState::Other;
    return Unit{};
  }

  // A missing intermediate part becomes a directory: created with 0o777 (the
  // umask applies), then given owner read, write and search so that the
  // rest of the extraction can use it.
  ArchiveResult<Unit> create_intermediate(Cursor& c, const std::string& name) {
    const int dir_fd = c.dir->get();
    if (::mkdirat(dir_fd, name.c_str(), kCreationMode) != 0 && errno != EEXIST) {
      return fail(last_os_error());
    }
    // Opened without following before anything else is done with it; the
    // mode is changed through that handle, never by name.
    UniqueFd child(platform::open_directory_handle(dir_fd, name.c_str()));
    if (!child.valid()) return fail(last_os_error());
    ZV_TRY(give_owner_access(child.get()));
    c.dir = share(std::move(child));
    return Unit{};
  }

  // `name` in c.dir is a symbolic link met while resolving a part of the
  // entry. Recursion is bounded by the hop allowance.
  ArchiveResult<Unit> follow(Cursor& c, const std::string& name, bool is_final, int& hops) {
    if (--hops == 0) return fail(too_deep());
    auto target_read = read_link(c.dir->get(), name);
    if (!target_read.ok()) return fail(os_error(target_read.error()));
    const std::string target = std::move(target_read).value();
    auto target_split = splitName(target);
    if (!target_split.ok())
      return fail(ArchiveError::malformed("Invalid symlink target path", FailureTag::UnsafeSymlink));
    if (!base_parts.ok()) return fail(ArchiveError::malformed("Invalid base path", FailureTag::UnsafeSymlink));
    const NameParts& target_parts = target_split.value();
    const NameParts& base = base_parts.value();
    // Inherently safe: absolute, and under the base directory by its parts.
    // The target is never used as a path; only its parts past the base are,
    // walked one by one from the base.
    bool safe = !target.empty() && target.front() == '/' && target_parts.size() >= base.size();
    for (size_t i = 0; safe && i < base.size(); ++i) safe = target_parts[i] == base[i];
    // And the system reads the same parts in the target and the base, so
    // that the walk goes where the link leads (a backslash, a leading "//"
    // or a ".." would make the two differ).
    safe = safe && base_read_alike && read_alike(target, target_parts);
    if (!safe) return fail(ArchiveError::malformed("Symlink is not inherently safe", FailureTag::UnsafeSymlink));
    c = at_base();
    for (size_t i = base.size(); i < target_parts.size(); ++i) {
      ZV_TRY(walk_part(c, target_parts[i], is_final && i + 1 == target_parts.size(), hops));
    }
    return Unit{};
  }

  // Walks every part but the last, starting from the longest prefix that the
  // previous walk resolved, and leaves the result in `current`.
  ArchiveResult<Unit> walk_parents(const NameParts& parts) {
    const size_t parents = parts.empty() ? 0 : parts.size() - 1;
    size_t reused = 0;
    while (reused < parents && reused < levels.size() && levels[reused].part == parts[reused]) ++reused;
    levels.resize(reused);
    current = reused > 0 ? levels[reused - 1].cursor : at_base();
    budget = walk_budget(parts);
    // A remembered level costs what reaching it cost, as if walked again.
    steps_left = budget - (reused > 0 ? levels[reused - 1].steps : 0);
    for (size_t i = reused; i < parents; ++i) {
      int hops = kHopAllowance;
      ZV_TRY(walk_part(current, parts[i], false, hops));
      if (!current.leaf_state && levels.size() == i && levels.size() < kMaxCachedLevels) {
        levels.push_back(Level{std::string(parts[i]), current, budget - steps_left});
      }
    }
    return Unit{};
  }

  ArchiveResult<Unit> walk_final(const NameParts& parts) {
    if (parts.empty()) return Unit{};
    int hops = kHopAllowance;
    return walk_part(current, parts.back(), true, hops);
  }

  OutputLocation location() const {
    OutputLocation out;
    out.dir_fd = current.dir->get();
    out.path = &current.path;
    if (current.leaf_state) {
      out.name = current.leaf;
      out.state = *current.leaf_state;
    } else {
      out.state = LeafState::Directory;
    }
    return out;
  }
};

PathWalker::PathWalker(std::unique_ptr<State> state) : state_(std::move(state)) {}
PathWalker::PathWalker(PathWalker&&) noexcept = default;
PathWalker& PathWalker::operator=(PathWalker&&) noexcept = default;
PathWalker::~PathWalker() = default;

ArchiveResult<PathWalker> PathWalker::open(std::string base_path) {
  UniqueFd base(platform::open_directory_handle(base_path.c_str()));
  if (!base.valid()) return fail(last_os_error());
  auto state = std::make_unique<State>();
  state->base_fd = share(std::move(base));
  state->base_path = base_path;
  state->base_text = std::move(base_path);
  state->base_parts = splitName(state->base_text);
  state->base_read_alike = state->base_parts.ok() && read_alike(state->base_text, state->base_parts.value());
  state->current = state->at_base();
  return PathWalker(std::move(state));
}

const std::string& PathWalker::base_path() const { return state_->base_path; }
int PathWalker::base_fd() const { return state_->base_fd->get(); }
const std::string& PathWalker::output_path() const { return state_->current.path; }

ArchiveResult<OutputLocation> PathWalker::walk(const NameParts& parts) {
  ZV_TRY(state_->walk_parents(parts));
  ZV_TRY(state_->walk_final(parts));
  return state_->location();
}

ArchiveResult<UniqueFd> PathWalker::create_file(const NameParts& parts) {
  State& s = *state_;
  ZV_TRY(s.walk_parents(parts));
  if (!parts.empty() && !s.current.leaf_state && s.steps_left > 0) {
    // Open straight away; only an existing link at the final part needs the
    // walk of that part.
    Cursor attempt = s.current;
    append_part(attempt.path, parts.back());
    ZV_TRY(check_path_length(attempt.path));
    const std::string name(parts.back());
    UniqueFd file;
    int error = 0;
    switch (open_output_file(attempt.dir->get(), name.c_str(), file, error)) {
      case OpenOutcome::Opened:
        --s.steps_left;
        s.current = std::move(attempt);
        s.current.leaf = name;
        s.current.leaf_state = LeafState::Other;
        return file;
      case OpenOutcome::Failed: return fail(os_error(error));
      case OpenOutcome::IsLink: break;
    }
  }
  ZV_TRY(s.walk_final(parts));
  const OutputLocation where = s.location();
  const char* name = where.name.empty() ? "." : s.current.leaf.c_str();
  UniqueFd file;
  int error = 0;
  switch (open_output_file(where.dir_fd, name, file, error)) {
    case OpenOutcome::Opened: return file;
    case OpenOutcome::Failed: return fail(os_error(error));
    case OpenOutcome::IsLink:
      // The walk found no link there a moment ago; one placed since is not
      // walked again.
      return fail(os_error(ELOOP));
  }
  return fail(os_error(ELOOP));
}

ArchiveResult<Unit> PathWalker::create_directory(const NameParts& parts) {
  ZV_ASSIGN_OR_RETURN(const OutputLocation where, walk(parts));
  const char* name = where.name.empty() ? "." : state_->current.leaf.c_str();
  const bool made = ::mkdirat(where.dir_fd, name, kCreationMode) == 0;
  const int mkdir_error = made ? 0 : errno;
  if (!made && mkdir_error != EEXIST) return fail(os_error(mkdir_error));
  // Whatever is there now is opened without following a link; an existing
  // non-directory keeps mkdir's error.
  UniqueFd dir(platform::open_directory_handle(where.dir_fd, name));
  if (!dir.valid()) return fail(os_error(made ? errno : mkdir_error));
  return give_owner_access(dir.get());
}

ArchiveResult<Unit> PathWalker::create_symlink(const OutputLocation& location, const std::string& target) {
  if (target.find('\0') != std::string::npos) {
    return fail(ArchiveError::io(
        IoError::custom("file name contained an unexpected NUL byte", FailureTag::InvalidPathArgument)));
  }
  // The output path is a directory that exists (the base, or where the final
  // part led): a link can not be created over it. No call by path is made;
  // the errors are symlink's own, which checks the target text first.
  if (location.name.empty()) {
    if (target.empty()) return fail(os_error(ENOENT));
    if (target.size() >= PATH_MAX) return fail(os_error(ENAMETOOLONG));
    return fail(os_error(EEXIST));
  }
  if (::symlinkat(target.c_str(), location.dir_fd, std::string(location.name).c_str()) != 0) {
    return fail(last_os_error());
  }
  return Unit{};
}

ArchiveResult<Unit> PathWalker::remove_created_file(int file) {
  State& s = *state_;
  if (::ftruncate(file, 0) != 0) return fail(ArchiveError::io(IoError::from_errno(errno, "ftruncate", s.current.path)));
  if (!s.current.leaf_state || s.current.leaf.empty()) return Unit{};
  struct stat opened;
  struct stat named;
  if (::fstat(file, &opened) != 0) return Unit{};
  // Someone else's object under the name is left alone.
  if (::fstatat(s.current.dir->get(), s.current.leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return Unit{};
  if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) return Unit{};
  if (::unlinkat(s.current.dir->get(), s.current.leaf.c_str(), 0) != 0) {
    return fail(ArchiveError::io(IoError::from_errno(errno, "unlink", s.current.path)));
  }
  return Unit{};
}

size_t PathWalker::last_walk_steps() const { return state_->budget - state_->steps_left; }

}  // namespace zv::zip
