#pragma once
// The loader's entry point: counted starts (reason 0) and stops (reason 1).

#include "bridge/abi.h"
#include "bridge/host_call.h"

extern "C" KZ_EXPORT kz::ResultCode KZ_CDECL module_init_entry(kz::u32 reason, void** out,
                                                               const void* data, kz::u32 data_size,
                                                               kz::HostServiceFn host,
                                                               kz::u32 flags, void* record);
