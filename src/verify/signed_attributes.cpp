// The signed attributes of a SignerInfo: what a signature over them covers,
// and lookup by type.

#include "verify/signed_attributes.h"

#include "x509/oid_text.h"
#include "x509/owned_text.h"

namespace kz {

[[nodiscard]] bool signed_attributes_encoding(const SignerInfo& signer, ByteView& out) {
  const ByteView& encoding = signer.signed_attributes_encoding;
  if (encoding.empty()) return true;
  // A private copy: the [0] identifier becomes that of a SET OF without
  // touching the input other views read.
  ByteView copy;
  if (!copy.set_bytes(encoding.data(), encoding.length())) return false;
  copy.data()[0] = ASN1_SET;
  out = copy;
  return true;
}

[[nodiscard]] VerifyStatus find_signed_attribute(const SignerInfo& signer, const char* oid,
                                                 Asn1Node& out) {
  for (const Asn1Node& attribute : signer.signed_attributes) {
    OwnedText text;
    if (!read_attribute_type(attribute, text)) return VERIFY_NO_SIGNER_INFO;
    if (!text.equals(oid)) continue;
    if (attribute.child_count() < 2 || !copy_node(out, attribute)) return VERIFY_NO_SIGNER_INFO;
    return VERIFY_OK;
  }
  return VERIFY_ATTRIBUTE_MISSING;
}

bool read_attribute_type(const Asn1Node& attribute, OwnedText& type) {
  const Asn1Node* oid = attribute.child(0);
  return oid && oid_to_text(*oid, type);
}

const Asn1Node* attribute_first_value(const Asn1Node& attribute) {
  const Asn1Node* values = attribute.child(1);
  return values ? values->child(0) : nullptr;
}

}  // namespace kz
