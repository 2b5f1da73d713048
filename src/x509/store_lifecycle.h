#pragma once
// The trust store's life: built by the first start (unless the host verifies
// module files itself) and destroyed by the last stop.

namespace kz {

struct CertStore;

// Builds the store of built-in roots with its own host lock. False, and no
// store, when it cannot be built.
[[nodiscard]] bool trust_store_create();
// Destroys the store; nothing happens when there is none.
void trust_store_destroy();
// Whether a store exists: without one, module files are checked by the host.
[[nodiscard]] bool trust_store_present();
// The store verifications anchor chains in; null when there is none.
const CertStore* trust_store();

}  // namespace kz
