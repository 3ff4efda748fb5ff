// What an entry is on disk: its Unix mode as far as the archive tells it, and
// whether it becomes a symbolic link, a directory or a regular file.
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

EntryKind classifyEntry(std::optional<uint16_t> mode, std::string_view name);

}  // namespace zv::zip
