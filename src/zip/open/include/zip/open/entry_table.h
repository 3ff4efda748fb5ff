// The entry table that opening produces: one record per entry, and the
// opened archive that holds them over the caller's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "env_lifetime.h"
#include "zip/open/method_kind.h"
#include "zip/open/unix_mode.h"

namespace zv::zip {

class ArchiveFile;  // archive_file.h

struct DosDateTime {
  uint16_t date = 0;
  uint16_t time = 0;
};

struct AesInfo {
  uint8_t strength = 0;         // 1, 2, 3 = 128, 192, 256-bit keys
  uint16_t vendor_version = 0;  // 1 (AE-1) or 2 (AE-2)
  uint16_t real_method = 0;
};

struct EntryRecord {
  std::string name;            // decoded (UTF-8 text)
  std::string raw_name;        // bytes as stored
  std::string comment;         // decoded
  uint8_t creator_system = 0;  // 0 DOS, 3 Unix, 255 unknown (version-made-by high byte >= 20)
  uint8_t creator_version = 0;
  bool encrypted = false;        // general purpose bit 0
  bool data_descriptor = false;  // bit 3
  bool utf8_names = false;       // bit 11, or set by a Unicode Path field
  bool has_eos_marker = false;   // bit 1 (meaningful for LZMA)
  MethodKind method = MethodKind::Stored;
  uint16_t method_raw = 0;
  std::optional<DosDateTime> modified;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_position = 0;  // absolute: stored value + archive offset
  uint32_t external_attributes = 0;
  // What the entry becomes on disk, from its Unix mode and its decoded name
  // (after a Unicode Path field): the one judgement the listing, its
  // refusals and the extraction all read.
  EntryKind kind = EntryKind::File;
  std::optional<AesInfo> aes;
  bool large_file = false;
  std::optional<uint64_t> data_start;  // filled on first use by openEntry
};

// The failure of a read of the archive's memory after its environment went
// away; nobody is left to see it, it only ends the work.
inline constexpr const char* kArchiveMemoryGoneText = "archive memory was freed while it was read";

struct OpenedArchive {
  // The archive's bytes: either the caller's buffer (not a copy), or, for an
  // archive opened from a file, null and read by offset from source_file.
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  // Set when `bytes` is a JavaScript environment's memory read off its
  // thread (the promise forms): every read of it after opening is one step
  // under a LifetimeRead, and fails with kArchiveMemoryGoneText once the
  // environment is gone. Null when the caller keeps the bytes for the call.
  std::shared_ptr<EnvLifetime> bytes_lifetime;
  std::shared_ptr<ArchiveFile> source_file;
  uint64_t archive_offset = 0;
  uint64_t directory_start = 0;
  // Central-directory order; one record per distinct decoded name (a later
  // duplicate replaces the earlier record in the earlier record's place).
  std::vector<EntryRecord> entries;
  std::string comment;
  std::string zip64_extensible_data;
};

}  // namespace zv::zip
