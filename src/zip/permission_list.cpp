#include "zip/permission_list.h"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>

namespace zv::zip {

bool PathPartsLess::operator()(const std::string& a, const std::string& b) const {
  std::string_view left(a);
  std::string_view right(b);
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

void PermissionList::record(std::string path, uint16_t mode, std::optional<uint32_t> current) {
  constexpr uint32_t kPermissionBits = 0777;
  constexpr uint32_t kSpecialBits = S_ISUID | S_ISGID | S_ISVTX;
  const bool in_place = current && ((mode | *current) & kSpecialBits) == 0 &&
                        (mode & kPermissionBits) == (*current & kPermissionBits);
  if (in_place) {
    already_in_place_.insert(path);
  } else {
    already_in_place_.erase(path);
  }
  modes_.insert_or_assign(std::move(path), mode);
}

ArchiveResult<Unit> PermissionList::apply() const {
  for (auto it = modes_.rbegin(); it != modes_.rend(); ++it) {
    if (already_in_place_.count(it->first) != 0) continue;
    if (::chmod(it->first.c_str(), static_cast<mode_t>(it->second)) != 0) {
      return fail(ArchiveError::io(IoError::from_errno(errno, "chmod", it->first)));
    }
  }
  return Unit{};
}

}  // namespace zv::zip
