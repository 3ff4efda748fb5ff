// The local header in front of each entry's data: where the data starts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zip/open/archive_error.h"
#include "zip/open/entry_table.h"

namespace zv::zip {

// APPNOTE 4.3.7: the fixed part of a local file header.
inline constexpr size_t kLocalHeaderBytes = 30;

// Data start of the entry whose local header is at `position`: after the
// fixed header and the name and extra field lengths the local header itself
// gives (they may differ from the central directory's). An archive in a file
// is read through `file` when given (a thread's own reader), else through
// its source_file.
ArchiveResult<uint64_t> locate_data(const OpenedArchive& archive, uint64_t position, ArchiveFile* file = nullptr);

}  // namespace zv::zip
