#pragma once
// The record every start hands out: four words that the host and the modules
// read at fixed offsets (0, 4, 8, 12 in the kernel).

#include "bridge/host_call.h"

namespace kz {

struct LoaderInterface {
  HostWord reserved;            // 0 after the first start
  HostServiceFn host_callback;  // the callback given to the first start
  HostServiceFn service;        // loader_service
  HostWord flags;               // first start's flags with FLAG_FROM_LOADER
};

#if defined(__i386__)
static_assert(sizeof(LoaderInterface) == 16, "four 32-bit words");
static_assert(__builtin_offsetof(LoaderInterface, service) == 8, "service at word 8");
static_assert(__builtin_offsetof(LoaderInterface, flags) == 12, "flags at word 12");
#endif

}  // namespace kz
