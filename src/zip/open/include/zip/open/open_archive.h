// Opening an archive: the end records, the central directory, the entry
// table, the overlap check.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zip/open/archive_error.h"
#include "zip/open/entry_table.h"

namespace zv::zip {

// Opens the archive held in bytes[0, size). No side effects; the result points
// into the caller's bytes, which must outlive it. `steps`, when given, is the
// read step the caller holds over bytes it may lose (a JavaScript
// environment's memory): the directory is then read a few thousand headers
// per step, and the opening fails with kArchiveMemoryGoneText once the
// memory is gone.
ArchiveResult<OpenedArchive> openArchive(const uint8_t* bytes, size_t size, LifetimeRead* steps = nullptr);

// openArchive without its last step, the overlap check
// (refuse_overlapping_entries), which an archive in a file runs afterwards
// by offset rather than through the mapping the rest was read from.
ArchiveResult<OpenedArchive> open_entry_table(const uint8_t* bytes, size_t size, LifetimeRead* steps = nullptr);

}  // namespace zv::zip
