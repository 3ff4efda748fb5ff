// Unix modes from ZIP external attributes.
//
// Unix writers put st_mode in the upper 16 bits of the external attributes
// (APPNOTE 4.4.15); some writers of other systems do the same, so those bits
// win whenever they are set. Otherwise only DOS attributes mean anything:
// 0x10 is the directory bit and 0x01 the read-only bit, mapped onto the
// modes a typical Unix extractor gives such entries.
#include "zip/open/unix_mode.h"

namespace zv::zip {
namespace {

constexpr uint32_t kDosDirectory = 0x10;
constexpr uint32_t kDosReadOnly = 0x01;
constexpr uint16_t kDosDirectoryMode = 0040775;
constexpr uint16_t kDosFileMode = 0100664;
// Clears every write bit, keeping the type bits of both modes above.
constexpr uint16_t kDosReadOnlyMask = 0140555;
// The file-type field of st_mode (S_IFMT) and the types that count here. A
// mode with every bit set (jars published with 0xFFFF0010 on directory
// entries) has 0xF000 there, which is no type at all: such an entry is made
// as its name says, like one without a mode.
constexpr uint16_t kTypeField = 0xF000;
constexpr uint16_t kTypeSymlink = 0xA000;
constexpr uint16_t kTypeRegular = 0x8000;
constexpr uint16_t kTypeDirectory = 0x4000;

}  // namespace

std::optional<uint16_t> unixMode(uint32_t external_attributes, uint8_t creator_system) {
  if (external_attributes == 0) return std::nullopt;
  const auto upper = static_cast<uint16_t>(external_attributes >> 16);
  if (upper != 0) return upper;
  switch (creator_system) {
    case kCreatorUnix: return uint16_t{0};
    case kCreatorDos: {
      uint16_t mode = (external_attributes & kDosDirectory) ? kDosDirectoryMode : kDosFileMode;
      if (external_attributes & kDosReadOnly) mode &= kDosReadOnlyMask;
      return mode;
    }
    default: return std::nullopt;
  }
}

EntryKind entry_kind_of(std::optional<uint16_t> mode, std::string_view name) {
  if (mode && (*mode & kTypeField) == kTypeSymlink) return EntryKind::Symlink;
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return EntryKind::Directory;
  return EntryKind::File;
}

const char* entry_kind_name(EntryKind kind) {
  switch (kind) {
    case EntryKind::File: return "file";
    case EntryKind::Directory: return "directory";
    case EntryKind::Symlink: return "symlink";
  }
  return "file";
}

std::optional<uint16_t> mode_to_apply(std::optional<uint16_t> mode) {
  if (!mode) return std::nullopt;
  switch (*mode & kTypeField) {
    // No type stated: the permission bits alone (Python's writestr, a Unix
    // entry whose upper bits are 0).
    case 0:
    case kTypeRegular:
    case kTypeDirectory:
    case kTypeSymlink: return mode;
    default: return std::nullopt;
  }
}

}  // namespace zv::zip
