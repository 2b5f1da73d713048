#include "runtime/calendar.h"

namespace kz {
namespace {

constexpr i64 SECONDS_PER_DAY = 86400;

// Days from 1970-01-01 to the given date (proleptic Gregorian; the era
// arithmetic counts from 0000-03-01 so that leap days fall at the end of a
// year). Valid for years from 0 up; fits 32 bits far beyond the year 3000.
i32 days_since_epoch(i32 year, i32 month, i32 day) {
  i32 y = year - (month <= 2 ? 1 : 0);
  i32 era = y / 400;
  i32 year_of_era = y - era * 400;
  i32 shifted_month = month > 2 ? month - 3 : month + 9;
  i32 day_of_year = (153 * shifted_month + 2) / 5 + day - 1;
  i32 day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

[[nodiscard]] bool in_range(i32 v, i32 low, i32 high) { return v >= low && v <= high; }

}  // namespace

[[nodiscard]] bool is_leap_year(i32 year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

i32 days_in_month(i32 year, i32 month) {
  static constexpr u8 DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (!in_range(month, 1, 12)) return 0;
  return DAYS[month - 1] + (month == 2 && is_leap_year(year) ? 1 : 0);
}

i64 utc_seconds(const CalendarTime& t) {
  if (!in_range(t.year, CALENDAR_FIRST_YEAR, CALENDAR_LAST_YEAR) || !in_range(t.month, 1, 12) ||
      !in_range(t.day, 1, days_in_month(t.year, t.month)) || !in_range(t.hour, 0, 23) ||
      !in_range(t.minute, 0, 59) || !in_range(t.second, 0, 59))
    return -1;
  return i64(days_since_epoch(t.year, t.month, t.day)) * SECONDS_PER_DAY + t.hour * 3600 +
         t.minute * 60 + t.second;
}

}  // namespace kz
