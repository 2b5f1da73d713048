/*
 * Keeps the single callback pointer that both call forms go through. Until set_active_host stores
 * a callback, each call answers RESULT_NO_HOST.
 */
#include "bridge/host_call.h"

namespace kz {

namespace {
// Constant-initialised: no static constructor runs in the kernel.
HostServiceFn g_active_host = nullptr;
}  // namespace

HostServiceFn active_host() { return g_active_host; }

void set_active_host(HostServiceFn fn) { g_active_host = fn; }

[[nodiscard]] ResultCode host_call(u32 code, HostWord a0, HostWord a1, HostWord a2, HostWord a3,
                                   HostWord a4, HostWord a5, HostWord a6, HostWord a7) {
  HostServiceFn fn = g_active_host;
  if (!fn) return RESULT_NO_HOST;
  return fn(code, a0, a1, a2, a3, a4, a5, a6, a7);
}

[[nodiscard]] ResultCode host_call_packed(u32 code, const HostWord* words) {
  HostServiceFn fn = g_active_host;
  if (!fn) return RESULT_NO_HOST;
  // Only the address is passed, so the words must stay in place until the call returns.
  return fn(code | SERVICE_PACKED, reinterpret_cast<HostWord>(words));
}

}  // namespace kz
