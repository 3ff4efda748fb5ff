#include "zip/open/dos_date_time.h"

#include <ctime>

#include "zip/open/listed_entry.h"

namespace zv::zip {
namespace {

bool is_leap_year(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(unsigned year, unsigned month) {
  constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<DosDateTime> valid_dos_date_time(uint16_t date, uint16_t time) {
  const unsigned day = date & 0x1F;
  const unsigned month = (date >> 5) & 0x0F;
  const unsigned year = 1980 + (date >> 9);
  const unsigned seconds = (time & 0x1F) * 2;
  const unsigned minutes = (time >> 5) & 0x3F;
  const unsigned hours = time >> 11;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
  return DosDateTime{date, time};
}

double dos_time_to_epoch_ms(DosDateTime when) {
  std::tm local{};
  local.tm_year = ((when.date >> 9) & 0x7f) + 80;
  local.tm_mon = ((when.date >> 5) & 0x0f) - 1;
  local.tm_mday = when.date & 0x1f;
  local.tm_hour = when.time >> 11;
  local.tm_min = (when.time >> 5) & 0x3f;
  local.tm_sec = (when.time & 0x1f) * 2;
  local.tm_isdst = -1;
  return static_cast<double>(std::mktime(&local)) * 1000.0;
}

}  // namespace zv::zip
