#pragma once
// The host's text conversion (service 600): an 8-bit text to 16-bit
// characters, the way the host's code page reads it.

#include "bridge/host_call.h"

namespace kz {

// Converts the zero-terminated `narrow` into at most `capacity` characters at
// `wide`; `count` receives the host's count of characters written (its
// terminator included). False when the host refuses or there is no host.
[[nodiscard]] bool host_narrow_to_wide(const char* narrow, wchar* wide, u32 capacity,
                                       HostWord& count);

}  // namespace kz
