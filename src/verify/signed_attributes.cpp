// The signed attributes of a SignerInfo: what a signature over them covers,
// and the attributes the checks read.

#include "verify/signed_attributes.h"

#include "asn1/asn1_read.h"

namespace kz {
namespace {

// Attribute ::= SEQUENCE { type, values SET }.
constexpr i32 ATTRIBUTE_ELEMENTS = 2;

// The slot of `out` an attribute type fills; null for a type nobody reads.
const Asn1Node** slot_for(const ByteView& type, SignedAttributeValues& out) {
  if (oid_equals(type, OID_CONTENT_TYPE)) return &out.content_type;
  if (oid_equals(type, OID_MESSAGE_DIGEST)) return &out.message_digest;
  if (oid_equals(type, OID_SIGNING_TIME)) return &out.signing_time;
  return nullptr;
}

}  // namespace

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

bool read_attribute_type(const Asn1Node& attribute, ByteView& type) {
  const Asn1Node* oid = attribute.child(0);
  if (!oid || !oid_well_formed(oid->content)) return false;
  type = oid->content;
  return true;
}

bool value_is_oid(const Asn1Node* value, const Oid& oid) {
  return value && oid_equals(value->content, oid);
}

AttributeFault read_signed_attributes(const SignerInfo& signer, SignedAttributeValues& out) {
  SignedAttributeValues found;
  for (const Asn1Node& attribute : signer.signed_attributes) {
    ByteView type;
    if (!read_attribute_type(attribute, type)) return AttributeFault::UNREADABLE_TYPE;
    const Asn1Node** slot = slot_for(type, found);
    if (!slot) continue;
    if (*slot) return AttributeFault::DUPLICATED;
    const Asn1Node* values = with_tag(attribute.child(1), ASN1_SET);
    if (attribute.child_count() != ATTRIBUTE_ELEMENTS || !values || values->child_count() != 1)
      return AttributeFault::NOT_ONE_VALUE;
    *slot = values->child(0);
  }
  if (found.message_digest && !has_tag(found.message_digest, ASN1_OCTET_STRING))
    return AttributeFault::DIGEST_NOT_OCTETS;
  out = found;
  return AttributeFault::NONE;
}

}  // namespace kz
