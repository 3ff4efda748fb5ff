// What an entry is on disk: its Unix mode as far as the archive tells it, and
// whether it becomes a symbolic link, a directory or a regular file. The
// kind is worked out once, as the archive opens (EntryRecord::kind).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zv::zip {

// Creator systems of the version-made-by field that carry meaning here.
constexpr uint8_t kCreatorDos = 0;
constexpr uint8_t kCreatorUnix = 3;

// The Unix mode of an entry, from its external attributes and creator system;
// empty when the archive says nothing usable about permissions.
std::optional<uint16_t> unixMode(uint32_t external_attributes, uint8_t creator_system);

enum class EntryKind { Symlink, Directory, File };

// A link when the mode's file-type field says so; otherwise a directory when
// the name ends in a separator, else a file.
EntryKind entry_kind_of(std::optional<uint16_t> mode, std::string_view name);

// The kind as JavaScript sees it: "file", "directory" or "symlink".
const char* entry_kind_name(EntryKind kind);

// The mode a file written for an entry ends with: `mode`, unless its
// file-type field names a type other than a regular file, a directory or a
// link (a FIFO, a device, a socket, or every bit set). Such permission bits
// are not believed (0xFFFF would make a world-writable set-user-ID file): the
// file keeps its creation mode, as an entry without a Unix mode does.
std::optional<uint16_t> mode_to_apply(std::optional<uint16_t> mode);

}  // namespace zv::zip
