#include "entry/exception_guard.h"

#include "bridge/host_services.h"

namespace kz {
namespace {

enum : HostWord {
  GUARD_MODE_REGISTER = 1,
  GUARD_MODE_PREFERRED = 2,  // tried first; the host may refuse it
};

i32 KZ_CDECL default_filter(u32, ExceptionPointers*) { return 1; }

GuardHandlerFn g_guard_handler = guard_handler;
ExceptionFilterFn g_exception_filter = default_filter;

}  // namespace

void offer_guard() {
  // The host may put another handler in the variable: that one is kept.
  GuardHandlerFn offered = guard_handler;
  if (active_host()) {
    if (host_call(HOST_REGISTER_GUARD, GUARD_MODE_PREFERRED,
                  reinterpret_cast<HostWord>(&offered)) != RESULT_OK)
      (void)host_call(HOST_REGISTER_GUARD, GUARD_MODE_REGISTER,
                      reinterpret_cast<HostWord>(&offered));
  }
  g_guard_handler = offered;
  (void)host_call(HOST_EXCHANGE_FILTER, 0, reinterpret_cast<HostWord>(&g_exception_filter));
}

GuardHandlerFn guard_handler_in_use() { return g_guard_handler; }

ExceptionFilterFn exception_filter() { return g_exception_filter; }

}  // namespace kz
