// The host's clock first; the kernel's time of day when the host has none.

#include "runtime/clock.h"

#include "bridge/host_time.h"
#include "bridge/kernel_routines.h"
#include "runtime/byte_order.h"

namespace kz {
namespace {

// SYSTEM_TIMEOFDAY_INFORMATION: the current time at offset 8, in 100 ns
// ticks since 1601-01-01.
constexpr u32 TIME_OF_DAY_SIZE = 32;
constexpr u32 TIME_OF_DAY_CURRENT = 8;
constexpr i64 TICKS_PER_SECOND = 10000000;
constexpr i64 SECONDS_1601_TO_1970 = 11644473600;

}  // namespace

[[nodiscard]] i64 current_unix_time() {
  u64 seconds = 0;
  if (host_current_time(seconds)) return static_cast<i64>(seconds);
  u8 info[TIME_OF_DAY_SIZE] = {};
  u32 returned = 0;
  if (kernel().ZwQuerySystemInformation(SYSTEM_TIME_OF_DAY_INFORMATION, info, sizeof info,
                                        &returned) < 0)
    return 0;
  const i64 ticks = static_cast<i64>(load_le64(info + TIME_OF_DAY_CURRENT));
  return ticks / TICKS_PER_SECOND - SECONDS_1601_TO_1970;
}

}  // namespace kz
