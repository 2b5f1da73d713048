#include "entry/lifecycle.h"

#include "bridge/load_flags.h"
#include "bridge/module_entry.h"
#include "crypto/sha_instructions.h"
#include "entry/exception_guard.h"
#include "entry/exit_list.h"
#include "entry/loader_service.h"
#include "entry/loader_state.h"
#include "entry/routine_resolver.h"
#include "entry/start_steps.h"
#include "loader/module_registry.h"
#include "runtime/stack_guard.h"
#include "x509/store_lifecycle.h"

namespace kz {
namespace {

// Changed only atomically. The first start and the last stop must not
// overlap other calls (the host's duty); other starts and stops may.
i32 g_start_count = 0;

// Everything the first start prepares, in this order. Unprotected: the
// stack-protection value changes while it runs.
KZ_NO_STACK_PROTECTOR void start_first(HostServiceFn host, u32 flags) {
  set_active_host(host);
  LoaderInterface& iface = loader_interface();
  iface.reserved = 0;
  iface.host_callback = host;
  iface.service = loader_service;
  iface.flags = flags | FLAG_FROM_LOADER;

  if (flags & FLAG_EXCEPTION_GUARD) offer_guard();
  (void)resolve_kernel_routines();  // routines not found keep their defaults
  // What this processor offers the hashes, asked once per start; each path
  // passes its known-answer test before its first use.
  install_sha_instructions(sha_instructions_for(read_cpuid()));

  seed_stack_guard(gather_stack_seed());
  registry_startup();
  // The last stop emptied the list, so this first entry always finds room.
  (void)exit_list_add(registry_cleanup);
  resolve_image_routines();
  exit_list_create_lock();

  // Without a store (the host verifies, or it could not be built) every load
  // asks the host to check its file.
  if (needs_own_trust_store()) (void)trust_store_create();

  set_inherited_start_flags(u32(iface.flags));
}

void stop_last() {
  trust_store_destroy();
  exit_list_destroy_lock();
  exit_list_run();
}

// Refuses to go below 0: a surplus stop would make the next start skip the
// start sequence.
[[nodiscard]] bool leave_count(i32* remaining) {
  i32 count = __atomic_load_n(&g_start_count, __ATOMIC_ACQUIRE);
  do {
    if (count <= 0) return false;
  } while (!__atomic_compare_exchange_n(&g_start_count, &count, count - 1, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE));
  *remaining = count - 1;
  return true;
}

}  // namespace
}  // namespace kz

using namespace kz;

extern "C" KZ_EXPORT KZ_NO_STACK_PROTECTOR ResultCode KZ_CDECL
module_init_entry(u32 reason, void** out, const void*, u32, HostServiceFn host, u32 flags, void*) {
  if (reason == REASON_START) {
    if (!out) return RESULT_BAD_ARGUMENT;
    *out = &loader_interface();
    if (__atomic_fetch_add(&g_start_count, 1, __ATOMIC_ACQ_REL) == 0) start_first(host, flags);
    return RESULT_OK;
  }
  if (reason == REASON_STOP) {
    i32 remaining = 0;
    if (!leave_count(&remaining)) return RESULT_FAILED;
    if (remaining == 0) stop_last();
    return RESULT_OK;
  }
  return RESULT_UNSUPPORTED;
}
