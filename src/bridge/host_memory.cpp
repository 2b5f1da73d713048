/*
 * Gets, resizes and frees blocks through the host, which hands back the address through an out
 * pointer; any answer but RESULT_OK becomes null.
 */
#include "bridge/host_memory.h"

#include "bridge/host_call.h"
#include "bridge/host_services.h"

namespace kz {

void* host_alloc(usize size) {
  void* out = nullptr;
  if (host_call(HOST_ALLOC, size, reinterpret_cast<HostWord>(&out)) != RESULT_OK) return nullptr;
  return out;
}

void host_free(void* p) {
  if (p) (void)host_call(HOST_FREE, reinterpret_cast<HostWord>(p));
}

// After a null result p still belongs to the caller, so keep it until the result is tested.
void* host_realloc(void* p, usize size) {
  void* out = nullptr;
  if (host_call(HOST_REALLOC, reinterpret_cast<HostWord>(p), size,
                reinterpret_cast<HostWord>(&out)) != RESULT_OK)
    return nullptr;
  return out;
}

}  // namespace kz
