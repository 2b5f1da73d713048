#pragma once
// The entry point every engine module exports, the loader included.

#include "bridge/abi.h"
#include "bridge/host_call.h"

namespace kz {

enum : u32 {
  REASON_START = 0,
  REASON_STOP = 1,
};

// All seven arguments are one machine word each (32 bits in the kernel).
//   out:       receives the address of the module's interface record
//   data/size: the module's "DATA" resource (unused by the loader itself)
//   host:      the service function the module is to call
//   flags:     start flags
//   record:    the ModuleRecord of a module the loader starts
using ModuleEntryFn = ResultCode(KZ_CDECL*)(u32 reason, void** out, const void* data, u32 data_size,
                                            HostServiceFn host, u32 flags, void* record);

}  // namespace kz
