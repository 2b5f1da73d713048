#pragma once
// The signed attributes of a SignerInfo: the encoding a signature covers, and
// lookup by attribute type.

#include "asn1/asn1_node.h"
#include "verify/signer_info.h"
#include "verify/verify_status.h"

namespace kz {

// Attribute types (dotted text).
constexpr char OID_CONTENT_TYPE[] = "1.2.840.113549.1.9.3";
constexpr char OID_MESSAGE_DIGEST[] = "1.2.840.113549.1.9.4";
constexpr char OID_SIGNING_TIME[] = "1.2.840.113549.1.9.5";
constexpr char OID_COUNTER_SIGNATURE[] = "1.2.840.113549.1.9.6";
constexpr char OID_RFC3161_TIMESTAMP[] = "1.3.6.1.4.1.311.3.3.1";
constexpr char OID_NESTED_SIGNATURE[] = "1.3.6.1.4.1.311.2.4.1";

// The signed attributes as the SET OF that a signature over them covers: a
// private copy of their encoding with its first octet set to 0x31. An empty
// encoding leaves out as it was and succeeds; false when the copy fails.
[[nodiscard]] bool signed_attributes_encoding(const SignerInfo& signer, ByteView& out);

// The type of an attribute {type, SET {value, ...}} as dotted text; false
// when it has no element or its first does not convert.
[[nodiscard]] bool read_attribute_type(const Asn1Node& attribute, OwnedText& type);

// The first value of an attribute {type, SET {value, ...}}; null when it has
// no value.
const Asn1Node* attribute_first_value(const Asn1Node& attribute);

// The first signed attribute of type `oid`, copied into out: VERIFY_OK, or
// VERIFY_NO_SIGNER_INFO (17) for a malformed attribute on the way, one
// without values or a copy that cannot be made, or VERIFY_ATTRIBUTE_MISSING
// (28).
[[nodiscard]] VerifyStatus find_signed_attribute(const SignerInfo& signer, const char* oid,
                                                 Asn1Node& out);

}  // namespace kz
