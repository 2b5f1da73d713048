#pragma once
// loader_service: argument access and dispatch of the loader's service codes.

#include "bridge/host_call.h"

namespace kz {

// Serves `code` (packed bit already cleared) with its argument words.
// `words` is null only for a packed call that gave no address.
[[nodiscard]] ResultCode dispatch_service(u32 code, const HostWord* words);

// The service function a loaded module receives: `requested` when not null,
// else the host's callback when the host serves loader codes, else
// loader_service.
HostServiceFn service_for_module(HostServiceFn requested);

}  // namespace kz
