// How much memory an entry's decoder will hold, judged from the entry's
// record and the first bytes of its data before the decoder exists, so
// that the memory can be granted (or waited for) first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zip/open/open.h"

namespace zv::zip {

// Bytes of data the estimate looks at (an XZ stream header and its first
// block header, the largest case).
inline constexpr size_t kStateEstimateHeadBytes = 12 + 1024;

// The decoder's state for `record` given the first `len` bytes of its data
// (fewer than kStateEstimateHeadBytes when the data is shorter): the
// dictionary, window or model the data asks for, as the decoder will size
// it, plus its fixed tables. Damaged parameters give the fixed part alone:
// the decoder then refuses them before it allocates anything.
uint64_t estimate_decoder_state(const EntryRecord& record, const uint8_t* head, size_t len);

}  // namespace zv::zip
