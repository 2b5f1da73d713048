#pragma once
// Broken-down UTC time to seconds since 1970-01-01 00:00:00, in 64 bits, for
// the years 1970 to 3000 of the Gregorian calendar.

#include "bridge/types.h"

namespace kz {

struct CalendarTime {
  i32 year;    // full year, 1970 to 3000
  i32 month;   // 1 to 12
  i32 day;     // 1 to the days of that month
  i32 hour;    // 0 to 23
  i32 minute;  // 0 to 59
  i32 second;  // 0 to 59
};

constexpr i32 CALENDAR_FIRST_YEAR = 1970;
constexpr i32 CALENDAR_LAST_YEAR = 3000;

[[nodiscard]] bool is_leap_year(i32 year);
// 0 for a month outside 1 to 12.
i32 days_in_month(i32 year, i32 month);

// -1 when any field lies outside its range (a 31 April or a 29 February of a
// common year included).
i64 utc_seconds(const CalendarTime& t);

}  // namespace kz
