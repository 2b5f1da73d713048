#pragma once
// The signed attributes of a SignerInfo: the encoding a signature covers, and
// the attributes the checks read.

#include "asn1/asn1_node.h"
#include "asn1/oid.h"
#include "verify/signer_info.h"
#include "verify/verify_status.h"

namespace kz {

// Attribute types.
constexpr Oid OID_CONTENT_TYPE = make_oid("1.2.840.113549.1.9.3");
constexpr Oid OID_MESSAGE_DIGEST = make_oid("1.2.840.113549.1.9.4");
constexpr Oid OID_SIGNING_TIME = make_oid("1.2.840.113549.1.9.5");
constexpr Oid OID_COUNTER_SIGNATURE = make_oid("1.2.840.113549.1.9.6");
constexpr Oid OID_RFC3161_TIMESTAMP = make_oid("1.3.6.1.4.1.311.3.3.1");
constexpr Oid OID_NESTED_SIGNATURE = make_oid("1.3.6.1.4.1.311.2.4.1");

// The signed attributes as the SET OF that a signature over them covers: a
// private copy of their encoding with its first octet set to 0x31. An empty
// encoding leaves out as it was and succeeds; false when the copy fails.
[[nodiscard]] bool signed_attributes_encoding(const SignerInfo& signer, ByteView& out);

// The type of an attribute {type, SET {value, ...}}: the encoding of its
// first element; false when it has none or that is no well-formed identifier.
[[nodiscard]] bool read_attribute_type(const Asn1Node& attribute, ByteView& type);

// The attribute value `value` (may be null) is the identifier `oid`.
[[nodiscard]] bool value_is_oid(const Asn1Node* value, const Oid& oid);

// The values the checks read from a signer's signed attributes: views into
// the signer's own nodes, null when the attribute is absent.
struct SignedAttributeValues {
  const Asn1Node* content_type = nullptr;    // the contentType value
  const Asn1Node* message_digest = nullptr;  // an OCTET STRING
  const Asn1Node* signing_time = nullptr;    // the signingTime value, unread
};

// Why the signed attributes were refused.
enum class AttributeFault : u8 {
  NONE,
  UNREADABLE_TYPE,    // an attribute whose type does not read as an identifier
  DUPLICATED,         // a second contentType, messageDigest or signingTime
  NOT_ONE_VALUE,      // one of those not {type, SET {value}} with exactly one value
  DIGEST_NOT_OCTETS,  // a messageDigest value that is not an OCTET STRING
};

// One rule for every signer, the module's, a counter-signer and a
// timestamp authority alike: contentType, messageDigest and signingTime
// appear at most once each, with exactly one value, so that no two readers
// can take different values from the same attributes. Other types are
// passed over once their type reads.
[[nodiscard]] AttributeFault read_signed_attributes(const SignerInfo& signer,
                                                    SignedAttributeValues& out);

}  // namespace kz
