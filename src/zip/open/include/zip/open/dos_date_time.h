// MS-DOS date and time fields (APPNOTE 4.4.6).
#pragma once

#include <cstdint>
#include <optional>

#include "zip/open/entry_table.h"

namespace zv::zip {

// The stored pair when it names a real calendar moment (1980 to 2107, months
// 1 to 12, days within the month, hours below 24, minutes and seconds below
// 60), else nothing: writers that leave these fields zero mean "unknown".
std::optional<DosDateTime> valid_dos_date_time(uint16_t date, uint16_t time);

}  // namespace zv::zip
