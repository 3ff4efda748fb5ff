// The listing's judgement of each entry, by the rules extraction applies.
#include "zip/extract/entry_refusal.h"

#include <errno.h>

#include <string>
#include <string_view>
#include <vector>

#include "zip/extract/split_name.h"
#include "zip/open/open.h"

namespace zv::zip {
namespace {

// The bound extraction reads a link entry's target with.
constexpr size_t kMaxLinkTargetBytes = 64 * 1024;

ArchiveResult<std::string> read_target(EntryReader& reader) {
  std::string target;
  uint8_t chunk[1024];
  for (;;) {
    auto n = reader.read(chunk, sizeof chunk);
    if (!n.ok() && n.error().os_error == EINTR) continue;
    if (!n.ok()) return fail(ArchiveError::io(std::move(n).error()));
    if (n.value() == 0) break;
    if (target.size() + n.value() > kMaxLinkTargetBytes) {
      return fail(ArchiveError::io(IoError::custom(
          "symbolic link target longer than " + std::to_string(kMaxLinkTargetBytes) + " bytes", FailureTag::Limit)));
    }
    target.append(reinterpret_cast<const char*>(chunk), n.value());
  }
  return target;
}

// A relative target read from the link's own folder, as the system reads
// it ("/" alone separates): does a ".." climb above the destination?
bool climbs_out(const NameParts& link_parts, std::string_view target) {
  size_t depth = link_parts.empty() ? 0 : link_parts.size() - 1;
  size_t at = 0;
  while (at <= target.size()) {
    size_t end = target.find('/', at);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view part = target.substr(at, end - at);
    if (part == "..") {
      if (depth == 0) return true;
      --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    at = end + 1;
  }
  return false;
}

}  // namespace

std::optional<ArchiveError> entry_refusal(OpenedArchive& archive, size_t index, LinkJudgement links) {
  const EntryRecord& record = archive.entries[index];
  if (record.name.find('\0') != std::string::npos)
    return ArchiveError::malformed("Invalid file path", FailureTag::UnsafePath);
  auto parts = splitName(record.name);
  if (!parts.ok()) return ArchiveError::malformed("Invalid file path", FailureTag::UnsafePath);
  if (links != LinkJudgement::kTargetInside) return std::nullopt;
  if (record.kind != EntryKind::Symlink) return std::nullopt;
  auto opened = openEntry(archive, index);
  if (!opened.ok()) return std::move(opened).error();
  auto target = read_target(opened.value());
  if (!target.ok()) return std::move(target).error();
  if (!is_utf8_text(target.value())) return ArchiveError::malformed("Invalid UTF-8 as symlink target");
  const std::string& text = target.value();
  if (!text.empty() && text.front() != '/' && climbs_out(parts.value(), text)) {
    return ArchiveError::malformed("Symlink target leaves the destination", FailureTag::UnsafeSymlink);
  }
  return std::nullopt;
}

}  // namespace zv::zip
