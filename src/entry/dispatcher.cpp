#include "entry/dispatcher.h"

#include "bridge/loader_probe.h"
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
    {3018, serve_load_module},       {3020, svc_unload_module},      {3021, svc_get_module_service},
    {3022, svc_get_module_info},     {3023, svc_set_base_directory}, {3024, svc_find_module_info},
    {3029, svc_get_module_identity}, {3031, serve_nothing},          {3032, svc_get_resource},
    {3033, serve_check_handle},      {3036, serve_nothing},          {3037, svc_find_module},
    {3039, svc_take_over_modules},   {60005, svc_export_modules},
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
