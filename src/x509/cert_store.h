#pragma once
// The trust store: the root certificates built into the loader, parsed once
// at start and shared read-only by every verification until stop.

#include "bridge/host_locks.h"
#include "x509/builtin_roots.h"
#include "x509/certificate_list.h"

namespace kz {

struct CertStore {
  SharedRef<CertificateList> builtin_roots;  // in load order
  HostLock store_lock = 0;                   // 0 when the host gave none
};

// A store of the built-in roots with its own host lock; null when any root
// fails to parse or memory runs out (no partial store is ever used).
CertStore* create_store();
// The same with other roots (tests).
CertStore* create_store(const RootBytes* roots, i32 count);
// Releases the lock and the roots, then frees the store; null is ignored.
void destroy_store(CertStore* store);

// Parses every pair into a new list; only when all parse does `list` take it.
// A count of 0 clears `list` and succeeds; no pairs fail.
[[nodiscard]] bool load_roots(SharedRef<CertificateList>& list, const RootBytes* roots, i32 count);

// The certificates the store offers: the built-in roots when `builtin_only`,
// else none (the lookup beyond them runs under the store lock and finds none).
[[nodiscard]] SharedRef<CertificateList> store_certificates(const CertStore* store,
                                                            bool builtin_only);

// Whether `certificate` is one of the offered certificates itself: same DER
// encoding. (A name and serial number alone prove nothing: anyone can put a
// root's name and serial number into a certificate of their own key.)
[[nodiscard]] bool store_contains(const CertStore* store, bool builtin_only,
                                  const Certificate* certificate);

}  // namespace kz
