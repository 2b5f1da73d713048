#pragma once
// The start's first look at the kernel: the version and the routines needed
// to choose a resolver.

#include "entry/routine_resolver.h"

namespace kz {

// First part of resolve_kernel_routines: finds the version routine,
// ZwQuerySystemInformation and MmIsAddressValid through the host and, on
// kernels before major version 6, switches to the export resolver.
[[nodiscard]] bool bootstrap_kernel_routines();

}  // namespace kz
