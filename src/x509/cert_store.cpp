/*
 * Builds the list of root certificates once, hands out shared references to it and tears it down.
 * Creation takes the host lock first and then loads the roots; a failed load goes back through
 * destroy_store, so a caller gets a complete store or null. Membership tests search whichever list
 * store_certificates offers.
 */
#include "x509/cert_store.h"

#include "bridge/host_memory.h"

namespace kz {
namespace {

CertStore* new_store() {
  CertStore* store = host_new<CertStore>();
  // A lock of 0 does not fail the creation.
  if (store) store->store_lock = host_lock_create();
  return store;
}

}  // namespace

[[nodiscard]] bool load_roots(SharedRef<CertificateList>& list, const RootBytes* roots, i32 count) {
  // A store created with no roots keeps an empty reference, and store_contains then answers false
  // for every certificate.
  if (count == 0) {
    list.release();
    return true;
  }
  if (!roots || count < 0) return false;
  // Filled on the side: if the third of five roots fails, the first two are dropped and the
  // caller's list stays unchanged.
  SharedRef<CertificateList> loaded = make_certificate_list();
  if (!loaded) return false;
  loaded->items.set_growth_step(count);
  for (i32 i = 0; i < count; ++i) {
    if (!roots[i].der || roots[i].length <= 0) return false;
    SharedRef<Certificate> root = parse_certificate(roots[i].der, roots[i].length);
    if (!root || !loaded->append(root)) return false;
  }
  list = loaded;
  return true;
}

CertStore* create_store() { return create_store(kBuiltinRoots, kBuiltinRootCount); }

CertStore* create_store(const RootBytes* roots, i32 count) {
  CertStore* store = new_store();
  if (store && !load_roots(store->builtin_roots, roots, count)) {
    destroy_store(store);
    return nullptr;
  }
  return store;
}

void destroy_store(CertStore* store) {
  if (!store) return;
  host_lock_destroy(store->store_lock);
  store->builtin_roots.release();
  host_delete(store);
}

[[nodiscard]] SharedRef<CertificateList> store_certificates(const CertStore* store,
                                                            bool builtin_only) {
  if (!store) return SharedRef<CertificateList>();
  if (builtin_only) return store->builtin_roots;
  HostLockGuard guard(store->store_lock);
  return SharedRef<CertificateList>();  // no list beyond the built-in one
}

[[nodiscard]] bool store_contains(const CertStore* store, bool builtin_only,
                                  const Certificate* certificate) {
  if (!certificate) return false;
  SharedRef<CertificateList> offered = store_certificates(store, builtin_only);
  // An empty reference, as when builtin_only is false, answers false before the list is touched.
  return offered && offered->contains_encoding(*certificate);
}

}  // namespace kz
