// One entry read whole into memory (readEntry), decoded and CRC-checked as
// extraction checks it, within an optional size limit.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zip/decode/decode.h"

namespace zv::zip {

// The entry named `name`, or its failure with the
// entry's name attached: not found, over `limit` (declared or decoded), or
// what decoding it failed with. The bytes grow with what is decoded, so a
// declared size (true or not) only caps the first reservation.
// `stop_requested` (the promise form's) is asked before every 64 KiB; a stop
// is ArchiveError::aborted().
ArchiveResult<std::vector<uint8_t>> read_entry(OpenedArchive& archive, const std::string& name,
                                               std::optional<uint64_t> limit,
                                               const std::function<bool()>& stop_requested = nullptr);

// The failure for an entry over `limit` bytes (without the entry's name):
// the same text and refusal as extraction's maxEntryBytes.
ArchiveError entry_over_limit(uint64_t limit);

}  // namespace zv::zip
