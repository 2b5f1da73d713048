#include "x509/extended_key_usage.h"

#include "x509/oid_text.h"

namespace kz {

bool ExtendedKeyUsageExtension::decode() {
  const Asn1Node* purposes = decoded_value(*this);
  if (!purposes || purposes->identifier != ASN1_SEQUENCE) return false;
  for (i32 i = 0; i < purposes->child_count(); ++i)
    if (purposes->child(i)->identifier != ASN1_OBJECT_IDENTIFIER) return false;
  return true;
}

bool ExtendedKeyUsageExtension::lists(const char* purpose) const {
  const Asn1Node* purposes = decoded_value(*this);
  if (!purposes || purposes->identifier != ASN1_SEQUENCE) return false;
  for (i32 i = 0; i < purposes->child_count(); ++i) {
    OwnedText text;
    if (oid_to_text(*purposes->child(i), text) && text.equals(purpose)) return true;
  }
  return false;
}

bool certificate_allows_purpose(const Certificate& certificate, const char* purpose) {
  if (!certificate.extensions) return false;
  SharedRef<Extension> generic = certificate.extensions->find_extension(OID_EXTENDED_KEY_USAGE);
  ExtendedKeyUsageExtension usage;
  return generic && make_typed_extension(usage, *generic) && usage.lists(purpose);
}

}  // namespace kz
