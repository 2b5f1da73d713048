#include "entry/dispatcher.h"

#include "bridge/loader_probe.h"
#include "bridge/loader_services.h"
#include "entry/loader_service.h"
#include "entry/loader_state.h"
#include "loader/module_handover.h"
#include "loader/module_queries.h"
#include "loader/module_services.h"

namespace kz {
namespace {

constexpr u32 LAST_FORWARDED_CODE = 2999;

[[nodiscard]] ResultCode serve_load_module(const HostWord* a) {
  const LoadContext context = {
      inherited_start_flags(),
      base_directory(),
      service_for_module(reinterpret_cast<HostServiceFn>(a[4])),
      host_serves_loader_codes() ? nullptr : &loader_interface(),
  };
  return svc_load_module(a, context);
}

[[nodiscard]] ResultCode serve_nothing(const HostWord*) { return RESULT_OK; }

[[nodiscard]] ResultCode serve_check_handle(const HostWord* a) {
  return a[0] != 0 ? RESULT_OK : RESULT_BAD_ARGUMENT;
}

struct ServedCode {
  u32 code;
  ResultCode (*serve)(const HostWord* a);
};

// Every code the loader serves itself. 3009-3011 and 3040-3042 are refused
// like every unlisted code.
constexpr ServedCode SERVED_CODES[] = {
    {LOADER_LOAD_MODULE, serve_load_module},
    {LOADER_UNLOAD_MODULE, svc_unload_module},
    {LOADER_MODULE_SERVICE, svc_get_module_service},
    {LOADER_MODULE_INFO, svc_get_module_info},
    {LOADER_SET_BASE_DIRECTORY, svc_set_base_directory},
    {LOADER_FIND_MODULE_INFO, svc_find_module_info},
    {LOADER_MODULE_IDENTITY, svc_get_module_identity},
    {3031, serve_nothing},
    {LOADER_RESOURCE, svc_get_resource},
    {LOADER_CHECK_HANDLE, serve_check_handle},
    {3036, serve_nothing},
    {LOADER_FIND_MODULE, svc_find_module},
    {LOADER_TAKE_OVER_MODULES, svc_take_over_modules},
    {LOADER_EXPORT_MODULES, svc_export_modules},
};

}  // namespace

[[nodiscard]] ResultCode dispatch_service(u32 code, const HostWord* words) {
  if (code >= 1 && code <= LAST_FORWARDED_CODE) {
    // Passed on as they came, a missing argument address included.
    return host_call_packed(code, words);
  }
  for (const ServedCode& served : SERVED_CODES) {
    if (served.code != code) continue;
    if (!words) return RESULT_BAD_ARGUMENT;
    return served.serve(words);
  }
  return RESULT_UNSUPPORTED;
}

HostServiceFn service_for_module(HostServiceFn requested) {
  if (requested) return requested;
  return host_serves_loader_codes() ? active_host() : loader_service;
}

}  // namespace kz
