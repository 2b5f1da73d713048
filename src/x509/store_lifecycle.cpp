// The process-wide trust store, from the first start to the last stop.

#include "x509/store_lifecycle.h"

#include "x509/cert_store.h"

namespace kz {
namespace {
// Constant-initialised: no static constructor runs in the kernel.
CertStore* g_trust_store = nullptr;
}  // namespace

[[nodiscard]] bool trust_store_create() {
  if (!g_trust_store) g_trust_store = create_store();
  return g_trust_store != nullptr;
}

void trust_store_destroy() {
  destroy_store(g_trust_store);
  g_trust_store = nullptr;
}

[[nodiscard]] bool trust_store_present() { return g_trust_store != nullptr; }

const CertStore* trust_store() { return g_trust_store; }

}  // namespace kz
