#pragma once
// The service codes the loader serves (3000-3999 and 60005), which a host of
// its own may serve in its place.

#include "bridge/host_services.h"
#include "bridge/types.h"

namespace kz {

enum : u32 {
  LOADER_CODES_FIRST = 3000,
  LOADER_CODES_LAST = 3999,
  LOADER_LOAD_MODULE = 3018,
  LOADER_UNLOAD_MODULE = 3020,
  LOADER_MODULE_SERVICE = 3021,
  LOADER_MODULE_INFO = 3022,
  LOADER_SET_BASE_DIRECTORY = HOST_PROBE_LOADER,  // 3023; with 0, the probe
  LOADER_FIND_MODULE_INFO = 3024,
  LOADER_MODULE_IDENTITY = 3029,
  LOADER_RESOURCE = 3032,
  LOADER_CHECK_HANDLE = 3033,
  LOADER_FIND_MODULE = 3037,
  LOADER_TAKE_OVER_MODULES = 3039,
  LOADER_EXPORT_MODULES = 60005,
};

}  // namespace kz
