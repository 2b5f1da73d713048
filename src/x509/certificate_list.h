#pragma once
// A shared list of certificates in insertion order (duplicates allowed): the
// store's roots, a signature's certificate bag, a built chain.

#include "runtime/growable_array.h"
#include "runtime/shared_ref.h"
#include "x509/certificate.h"

namespace kz {

class CertificateList {
 public:
  // Grows by one (the growth rule of buffers); unchanged on failure.
  [[nodiscard]] bool append(const SharedRef<Certificate>& certificate) {
    return items.append(certificate);
  }
  // Appends every item of `other` in order; stops with false at the first failure.
  [[nodiscard]] bool append_all(const CertificateList& other);
  // Whether the list holds a certificate with the same DER as `certificate`.
  [[nodiscard]] bool contains_encoding(const Certificate& certificate) const;
  // Whether the list holds `certificate` or one with the same signed part
  // (the same certificate in another outer encoding). A certificate without
  // a signed part counts as held, so a walk can never take it as new.
  [[nodiscard]] bool contains_signed_part(const Certificate& certificate) const;

  i32 count() const { return items.count(); }
  // Item i; empty outside [0, count).
  [[nodiscard]] SharedRef<Certificate> at(i32 i) const;

  GrowableArray<SharedRef<Certificate>> items;
};

[[nodiscard]] inline SharedRef<CertificateList> make_certificate_list() {
  return make_shared<CertificateList>();
}

}  // namespace kz
