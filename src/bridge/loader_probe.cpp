#include "bridge/loader_probe.h"

#include "bridge/host_call.h"
#include "bridge/host_services.h"

namespace kz {
namespace {

enum : u32 { NOT_PROBED = 0, PROBED_NOT_SERVING = 1, PROBED_SERVING = 2 };

// One word, so a reader on another thread sees either no answer or a whole
// one. Kept for the life of the loader image.
u32 g_probe = NOT_PROBED;

}  // namespace

[[nodiscard]] bool host_serves_loader_codes() {
  u32 known = __atomic_load_n(&g_probe, __ATOMIC_ACQUIRE);
  if (known != NOT_PROBED) return known == PROBED_SERVING;
  if (!active_host()) return false;
  bool serving = host_call(HOST_PROBE_LOADER, 0) != RESULT_UNSUPPORTED;
  __atomic_store_n(&g_probe, serving ? PROBED_SERVING : PROBED_NOT_SERVING, __ATOMIC_RELEASE);
  return serving;
}

}  // namespace kz
