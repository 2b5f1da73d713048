// TimeFields to seconds: the host's conversion first, our own otherwise.

#include "bridge/host_time.h"
#include "runtime/calendar.h"
#include "x509/time_value.h"

namespace kz {

[[nodiscard]] bool fields_to_seconds(const TimeFields& fields, Time* out) {
  i32 year = fields.year;
  i32 month = fields.month;
  // Carry a month outside 0..11 into the year; the year bound below keeps the
  // sums far from overflow.
  if (year < 0 || year > CALENDAR_LAST_YEAR) return false;
  year += month / 12;
  month %= 12;
  if (month < 0) {
    month += 12;
    year -= 1;
  }
  CalendarTime t{year + 1900, month + 1, fields.day, fields.hour, fields.minute, fields.second};
  i64 seconds = utc_seconds(t);
  if (seconds < 0) return false;
  *out = seconds;
  return true;
}

[[nodiscard]] bool convert_fields(const TimeFields& fields, Time* out) {
  i64 seconds = 0;
  if (host_fields_to_time(fields, seconds)) {
    *out = seconds;
    return true;
  }
  return fields_to_seconds(fields, out);
}

}  // namespace kz
