// One entry as a listing shows it (listEntries, the filter's argument,
// zarvik/stream's entries): what the directory says of it, and what
// extraction would refuse it for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zip/open/entry_table.h"
#include "zip/open/unix_mode.h"

namespace zv::zip {

struct ListedEntry {
  std::string name;
  EntryKind kind = EntryKind::File;
  uint64_t size = 0;
  uint64_t compressed_size = 0;
  uint16_t method = 0;
  std::optional<uint16_t> mode;
  std::optional<DosDateTime> modified;
  bool encrypted = false;
  std::optional<std::string> refused;  // the reason extraction would fail it with
};

// Milliseconds since the epoch of a DOS date and time read as the local
// time of this process, as zip tools write and read them.
double dos_time_to_epoch_ms(DosDateTime when);

}  // namespace zv::zip
