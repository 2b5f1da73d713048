#include "loader/signature_check.h"

#include "entry/bridge/host_services.h"

namespace kz {

namespace {
constexpr u32 VERIFICATION_FLAGS = 231;
}

[[nodiscard]] bool module_signature_accepted(const wchar* path) {
  return host_call(HOST_VERIFY_FILE, reinterpret_cast<HostWord>(path), VERIFICATION_FLAGS) ==
         RESULT_OK;
}

}  // namespace kz
