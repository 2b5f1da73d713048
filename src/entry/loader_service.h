#pragma once
// The loader's service function (word 8 of its interface): the same calling
// form as the host's, a code and its argument words, or the packed form.

#include "bridge/abi.h"
#include "bridge/host_call.h"

namespace kz {

extern "C" ResultCode KZ_CDECL loader_service(u32 code, ...);

}  // namespace kz
