// DOS dates and times: which stored pairs are real moments, and the moment
// a listing shows for one, read as local time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "zip/open/dos_date_time.h"
#include "zip/open/open.h"

namespace zv::zip {
namespace {

constexpr uint16_t date_of(unsigned year, unsigned month, unsigned day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr uint16_t time_of(unsigned hours, unsigned minutes, unsigned seconds) {
  return static_cast<uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
}

// Sets the process's time zone for one test and puts the old one back.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(DosDateTime, EpochMillisecondsAreLocalTime) {
  struct Case {
    const char* zone;
    uint16_t date;
    uint16_t time;
    double epoch_ms;
  };
  const Case cases[] = {
      {"UTC0", date_of(1980, 1, 1), time_of(0, 0, 0), 315532800000.0},
      {"UTC0", date_of(2020, 6, 15), time_of(12, 30, 58), 1592224258000.0},
      {"UTC0", date_of(2024, 2, 29), time_of(23, 59, 58), 1709251198000.0},
      // Two hours east of UTC: the same wall clock is two hours earlier.
      {"EET-2", date_of(2020, 6, 15), time_of(12, 30, 58), 1592224258000.0 - 2 * 3600 * 1000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    const TimeZone zone(c.zone);
    ASSERT_TRUE(valid_dos_date_time(c.date, c.time).has_value());
    EXPECT_EQ(dos_time_to_epoch_ms(DosDateTime{c.date, c.time}), c.epoch_ms);
  }
}

TEST(DosDateTime, OnlyRealMomentsAreValid) {
  EXPECT_FALSE(valid_dos_date_time(0, 0).has_value());
  EXPECT_FALSE(valid_dos_date_time(date_of(2023, 2, 29), 0).has_value());
  EXPECT_TRUE(valid_dos_date_time(date_of(2024, 2, 29), 0).has_value());
  EXPECT_FALSE(valid_dos_date_time(date_of(2024, 13, 1), 0).has_value());
  EXPECT_FALSE(valid_dos_date_time(date_of(2024, 1, 1), time_of(24, 0, 0)).has_value());
}

}  // namespace
}  // namespace zv::zip
