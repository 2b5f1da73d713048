#pragma once
// The host's service callback and the one place every host call goes through.
//
// A service takes a 32-bit code and 32-bit argument words (pointer-sized words
// in the 64-bit test build, so that addresses fit) and returns a ResultCode.
// The packed form sets bit 0x80000000 of the code and passes one argument: the
// address of the argument words.

#include "bridge/result.h"

namespace kz {

using HostWord = uptr;

extern "C" {
typedef ResultCode (*HostServiceFn)(u32 code, ...);
}

constexpr u32 SERVICE_PACKED = 0x80000000u;

// The active host callback (set by the first start; null while there is none).
HostServiceFn active_host();
void set_active_host(HostServiceFn fn);

// Calls the active host with up to eight argument words; unused words are 0
// (the service reads only its own). RESULT_NO_HOST without a callback, outputs
// untouched.
[[nodiscard]] ResultCode host_call(u32 code, HostWord a0 = 0, HostWord a1 = 0, HostWord a2 = 0,
                                   HostWord a3 = 0, HostWord a4 = 0, HostWord a5 = 0,
                                   HostWord a6 = 0, HostWord a7 = 0);

// The packed form: `words` is the address of the argument words.
[[nodiscard]] ResultCode host_call_packed(u32 code, const HostWord* words);

}  // namespace kz
