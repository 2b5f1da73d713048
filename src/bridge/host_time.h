#pragma once
// The host's clock and calendar: the current time (service 2002) and the
// conversions between seconds and broken-down UTC fields (2003, 2010).

#include "bridge/host_call.h"

namespace kz {

// The ten-word broken-down time the host's conversions exchange.
struct TimeFields {
  i32 second;
  i32 minute;
  i32 hour;
  i32 day;    // 1 to 31
  i32 month;  // 0 to 11
  i32 year;   // years since 1900
  i32 unused[3];
  i32 fraction;  // the fraction digits read as an integer
};
static_assert(sizeof(TimeFields) == 40, "ten 32-bit words");

// Seconds since 1970-01-01 00:00:00 UTC; false when the host does not answer.
[[nodiscard]] bool host_current_time(u64& seconds);
// 32-bit seconds to fields; false (fields untouched) when the host does not
// answer.
[[nodiscard]] bool host_time_to_fields(u32 seconds, TimeFields& fields);
// Fields to seconds; false when the host does not answer or refuses them.
[[nodiscard]] bool host_fields_to_time(const TimeFields& fields, i64& seconds);

}  // namespace kz
