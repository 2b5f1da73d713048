#pragma once
// Service 3023: the directory that module searches use when a load names none.

#include "entry/host_call.h"

namespace kz {

// a[0]: a non-empty wide directory ending in "\" or "/". Longer than 289
// characters it is shortened to its first 289.
ResultCode svc_set_base_directory(const HostWord* a);

}  // namespace kz
