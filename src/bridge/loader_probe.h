#pragma once
// Whether the host serves loader codes itself: it answers the probe (service
// 3023 with argument 0) with anything but 7000.

#include "bridge/types.h"

namespace kz {

// Probed at the first call that has a host, then cached for the life of the
// loader image; without a host callback the answer is false (and nothing is
// cached).
[[nodiscard]] bool host_serves_loader_codes();

}  // namespace kz
