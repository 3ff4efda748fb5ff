#include "zip/extract/permission_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"
#include "unique_fd.h"

namespace zv::zip {
namespace {

// Named as Node's fs errors name them: the call and the path it stands for.
ArchiveError last_os_error(const char* syscall, const std::string& path) {
  return ArchiveError::io(IoError::from_errno(errno, syscall, path));
}

// The non-empty "/"-separated parts of `path` after `base`.
std::vector<std::string_view> parts_below(std::string_view path, std::string_view base) {
  if (path.substr(0, base.size()) == base) path.remove_prefix(base.size());
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// Directory handles for the parts of the previous path: the list is walked
// in order, so neighbours share most of their parents.
class DirectoryStack {
 public:
  explicit DirectoryStack(int base_fd) : base_fd_(base_fd) {}

  // The directory holding the last of `parts`, reached part by part without
  // following links. -1 with errno set on failure.
  int parent_of(const std::vector<std::string_view>& parts) {
    const size_t wanted = parts.empty() ? 0 : parts.size() - 1;
    size_t kept = 0;
    while (kept < wanted && kept < names_.size() && names_[kept] == parts[kept]) ++kept;
    names_.resize(kept);
    fds_.resize(kept);
    while (fds_.size() < wanted) {
      const int parent = fds_.empty() ? base_fd_ : fds_.back().get();
      const std::string name(parts[fds_.size()]);
      UniqueFd child(platform::open_directory_handle(parent, name.c_str()));
      if (!child.valid()) return -1;
      names_.emplace_back(name);
      fds_.push_back(std::move(child));
    }
    return fds_.empty() ? base_fd_ : fds_.back().get();
  }

 private:
  int base_fd_;
  std::vector<std::string> names_;
  std::vector<UniqueFd> fds_;
};

}  // namespace

bool PathPartsLess::operator()(const std::string& a, const std::string& b) const {
  // The bytes both share up to the part where they first differ read as the
  // same parts on both sides: the comparison starts at that part. Paths
  // under one base share most of their length.
  const size_t shorter = std::min(a.size(), b.size());
  const size_t differ = static_cast<size_t>(std::mismatch(a.begin(), a.begin() + shorter, b.begin()).first - a.begin());
  const size_t slash = differ == 0 ? std::string::npos : a.rfind('/', differ - 1);
  const size_t from = slash == std::string::npos ? 0 : slash + 1;
  std::string_view left = std::string_view(a).substr(from);
  std::string_view right = std::string_view(b).substr(from);
  for (;;) {
    // Empty parts (a leading "/" or doubled separators) carry no meaning.
    while (!left.empty() && left.front() == '/') left.remove_prefix(1);
    while (!right.empty() && right.front() == '/') right.remove_prefix(1);
    if (left.empty() || right.empty()) return left.empty() && !right.empty();
    const std::string_view left_part = left.substr(0, left.find('/'));
    const std::string_view right_part = right.substr(0, right.find('/'));
    if (left_part != right_part) return left_part < right_part;
    left.remove_prefix(left_part.size());
    right.remove_prefix(right_part.size());
  }
}

void PermissionList::record(std::string path, uint16_t mode, FileIdentity file, std::optional<uint32_t> current) {
  constexpr uint32_t kPermissionBits = 0777;
  constexpr uint32_t kSpecialBits = S_ISUID | S_ISGID | S_ISVTX;
  const bool in_place =
      current && ((mode | *current) & kSpecialBits) == 0 && (mode & kPermissionBits) == (*current & kPermissionBits);
  any_to_apply_ = any_to_apply_ || !in_place;
  recorded_.push_back(Recorded{std::move(path), Target{mode, file, in_place}});
}

std::vector<const PermissionList::Recorded*> PermissionList::last_records_greatest_first(bool only_to_apply) const {
  // Only the paths with a record to apply matter then (the walk spells each
  // path one way): usually a few of many.
  std::unordered_set<std::string_view> to_apply;
  if (only_to_apply) {
    for (const Recorded& record : recorded_) {
      if (!record.target.in_place) to_apply.insert(record.path);
    }
  }
  std::vector<size_t> order;
  for (size_t at = 0; at < recorded_.size(); ++at) {
    if (!only_to_apply || to_apply.count(recorded_[at].path) != 0) order.push_back(at);
  }
  const PathPartsLess less;
  // Stable: the records of one path stay in the order made, the last last.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return less(recorded_[a].path, recorded_[b].path); });
  std::vector<const Recorded*> last;
  for (size_t at = order.size(); at-- > 0;) {
    const Recorded& record = recorded_[order[at]];
    if (!last.empty() && !less(record.path, last.back()->path)) continue;  // an earlier record of that path
    last.push_back(&record);
  }
  return last;
}

size_t PermissionList::size() const { return last_records_greatest_first(false).size(); }

ArchiveResult<Unit> PermissionList::apply(int base_fd, const std::string& base_path) const {
  // Most files come out of their creation with their modes already.
  if (!any_to_apply_) return Unit{};
  DirectoryStack directories(base_fd);
  for (const Recorded* record : last_records_greatest_first(true)) {
    const Target& target = record->target;
    if (target.in_place) continue;
    const std::vector<std::string_view> parts = parts_below(record->path, base_path);
    if (parts.empty()) continue;  // the base itself never holds a file entry
    const int parent = directories.parent_of(parts);
    if (parent < 0) return fail(last_os_error("open", record->path));
    const std::string name(parts.back());
    const int held = platform::open_object_handle(parent, name.c_str());
    if (held == platform::kObjectNotHeld) continue;  // not a regular file, so not the one written
    UniqueFd object(held);
    if (!object.valid()) return fail(last_os_error("open", record->path));
    struct stat st;
    if (::fstat(object.get(), &st) != 0) return fail(last_os_error("fstat", record->path));
    // Only the file that was written gets the mode; a link or any other
    // object found at its name instead is not touched.
    if (!S_ISREG(st.st_mode) || FileIdentity{st.st_dev, st.st_ino} != target.file) continue;
    if (platform::chmod_handle(object.get(), static_cast<mode_t>(target.mode)) != 0)
      return fail(last_os_error("chmod", record->path));
  }
  return Unit{};
}

}  // namespace zv::zip
