#pragma once
// The current time for the checks that need one.

#include "bridge/types.h"

namespace kz {

// Seconds since 1970-01-01 00:00:00 UTC: the host's clock (service 2002),
// else the kernel's time of day; 0 when neither answers.
[[nodiscard]] i64 current_unix_time();

}  // namespace kz
