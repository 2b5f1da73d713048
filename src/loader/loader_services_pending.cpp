// Module services answer "unsupported" until the module loader is built.
#include "loader/loader_services.h"

namespace kz {

ResultCode svc_load_module(const HostWord*, HostServiceFn) { return RESULT_UNSUPPORTED; }
ResultCode svc_unload_module(const HostWord*) { return RESULT_UNSUPPORTED; }
ResultCode svc_get_module_service(const HostWord*) { return RESULT_UNSUPPORTED; }
ResultCode svc_get_module_info(const HostWord*) { return RESULT_UNSUPPORTED; }
ResultCode svc_find_module_info(const HostWord*) { return RESULT_UNSUPPORTED; }
ResultCode svc_get_module_identity(const HostWord*) { return RESULT_UNSUPPORTED; }
ResultCode svc_get_resource(const HostWord*) { return RESULT_UNSUPPORTED; }
ResultCode svc_find_module(const HostWord*) { return RESULT_UNSUPPORTED; }
ResultCode svc_take_over_modules(const HostWord*) { return RESULT_UNSUPPORTED; }
ResultCode svc_export_modules(const HostWord*) { return RESULT_UNSUPPORTED; }
void registry_startup() {}
void registry_cleanup() {}

}  // namespace kz
