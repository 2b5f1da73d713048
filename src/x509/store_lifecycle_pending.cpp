// Records whether a store would exist, until the certificate store is built.
#include "x509/store_lifecycle.h"

namespace kz {
namespace {
bool g_store_built = false;
}

bool trust_store_create() {
  g_store_built = true;
  return true;
}

void trust_store_destroy() { g_store_built = false; }

bool trust_store_present() { return g_store_built; }

}  // namespace kz
