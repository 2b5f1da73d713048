/*
 * Appends and searches over the item array, in order. The two membership tests differ for a
 * certificate lacking the bytes they compare: contains_encoding answers no, contains_signed_part
 * yes.
 */
#include "x509/certificate_list.h"

namespace kz {

bool CertificateList::append_all(const CertificateList& other) {
  // `other` may be this very list: its count is fixed before appending.
  i32 n = other.count();
  // at returns a reference of its own, so the item stays valid even if appending to this same list
  // moves its storage.
  for (i32 i = 0; i < n; ++i)
    if (!append(other.at(i))) return false;
  return true;
}

bool CertificateList::contains_encoding(const Certificate& certificate) const {
  if (certificate.encoding.length() == 0) return false;
  for (i32 i = 0; i < items.count(); ++i) {
    const SharedRef<Certificate>& c = *items.at(i);
    if (c && views_equal(c->encoding, certificate.encoding)) return true;
  }
  return false;
}

bool CertificateList::contains_signed_part(const Certificate& certificate) const {
  if (certificate.tbs.length() == 0) return true;
  for (i32 i = 0; i < items.count(); ++i) {
    const SharedRef<Certificate>& c = *items.at(i);
    if (c && (c.get() == &certificate || views_equal(c->tbs, certificate.tbs))) return true;
  }
  return false;
}

SharedRef<Certificate> CertificateList::at(i32 i) const {
  // An index out of range yields null here.
  const SharedRef<Certificate>* item = items.at(i);
  return item ? *item : SharedRef<Certificate>();
}

}  // namespace kz
