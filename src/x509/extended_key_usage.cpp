/*
 * Reads the list of purposes in a certificate's extended key usage and answers whether one purpose
 * is in it. Both certificate functions fetch the extension and search it through the same helper.
 * They differ only when the certificate has no such extension: certificate_allows_purpose then
 * answers false, certificate_permits_purpose true.
 */
#include "x509/extended_key_usage.h"

#include "asn1/asn1_read.h"

namespace kz {
namespace {

// The SEQUENCE OF KeyPurposeId of an extended key usage; null when the value
// is anything else.
const Asn1Node* purposes_of(const Extension& extension) {
  const Asn1Node* purposes = with_tag(decoded_value(extension), ASN1_SEQUENCE);
  if (!purposes) return nullptr;
  // One child of another type voids the whole list, so the purposes before it do not count either.
  for (i32 i = 0; i < purposes->child_count(); ++i)
    if (!child_with_tag(*purposes, i, ASN1_OBJECT_IDENTIFIER)) return nullptr;
  return purposes;
}

[[nodiscard]] bool lists_purpose(const Extension& extension, const Oid& purpose) {
  const Asn1Node* purposes = purposes_of(extension);
  if (!purposes) return false;
  for (i32 i = 0; i < purposes->child_count(); ++i)
    if (oid_equals(purposes->child(i)->content, purpose)) return true;
  return false;
}

SharedRef<Extension> usage_extension(const Certificate& certificate) {
  return certificate.extensions ? certificate.extensions->find_extension(OID_EXTENDED_KEY_USAGE)
                                : SharedRef<Extension>();
}

}  // namespace

bool ExtendedKeyUsageExtension::decode() { return purposes_of(*this) != nullptr; }

bool ExtendedKeyUsageExtension::lists(const Oid& purpose) const {
  return lists_purpose(*this, purpose);
}

bool certificate_allows_purpose(const Certificate& certificate, const Oid& purpose) {
  SharedRef<Extension> usage = usage_extension(certificate);
  return usage && lists_purpose(*usage, purpose);
}

bool certificate_permits_purpose(const Certificate& certificate, const Oid& purpose) {
  SharedRef<Extension> usage = usage_extension(certificate);
  // The missing extension is tested first, so usage is dereferenced only when it is set.
  return !usage || lists_purpose(*usage, purpose);
}

}  // namespace kz
