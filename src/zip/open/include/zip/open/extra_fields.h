// The extra field of a central directory file header (APPNOTE 4.5 and 4.6).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "byte_reader.h"
#include "result.h"
#include "zip/open/entry_table.h"

namespace zv::zip {

// The header's own 32-bit values; a ZIP64 field replaces those at 0xFFFFFFFF.
struct HeaderSizes {
  uint32_t uncompressed_size = 0;
  uint32_t compressed_size = 0;
  uint32_t local_header_offset = 0;
};

// Applies the extra field's records to `record` (sizes, AES info and method,
// Unicode name and comment). `raw_comment` is the header's comment bytes.
// A failure means the whole central directory is unreadable; its text says
// why, for debugging only.
Result<Unit, std::string> apply_extra_field(ByteReader extra, const HeaderSizes& sizes, std::string_view raw_comment,
                                            EntryRecord& record);

}  // namespace zv::zip
