#pragma once
// PKCS#7 SignerInfo, as far as verification reads it: version, signer
// identifier, digest algorithm, authenticated attributes, encrypted digest
// and unauthenticated attributes. Views and nodes on the input; no copies.

#include "asn1/asn1_node.h"
#include "runtime/byte_view.h"
#include "runtime/growable_array.h"
#include "runtime/owned_text.h"
#include "runtime/shared_ref.h"
#include "x509/certificate.h"

namespace kz {

// Where an element that no signature covers was found inside the structure
// of a signature. A signer produces none of them; each is refused like data
// behind the signature inside its entry.
enum class StrayElement : u8 {
  NONE,
  AFTER_SIGNED_DATA,           // in the ContentInfo's [0], behind SignedData
  AFTER_SIGNER_INFOS,          // in SignedData, behind signerInfos
  SECOND_SIGNER_INFO,          // signerInfos holds more than one element
  IN_SIGNER_IDENTIFIER,        // IssuerAndSerialNumber holds more than two elements
  AFTER_INDIRECT_DATA,         // in the encapsulated [0], behind SpcIndirectDataContent
  INDIRECT_DATA_NOT_SEQUENCE,  // SpcIndirectDataContent under another identifier
};

class SignerInfo {
 public:
  SignerInfo() = default;
  ~SignerInfo();
  SignerInfo(const SignerInfo&) = delete;
  SignerInfo& operator=(const SignerInfo&) = delete;

  u8 version = 0;
  ByteView digest_algorithm;                  // the identifier's encoding
  GrowableArray<Asn1Node> signed_attributes;  // copies of the [0] elements
  // The encoding of the element at index 3 (the [0] attributes when present).
  ByteView signed_attributes_encoding;
  GrowableArray<Asn1Node> unsigned_attributes;  // copies of the [1] elements
  ByteView encrypted_digest;        // OCTET STRING content; empty when not an OCTET STRING
  ByteView issuer_encoding;         // complete encoding of the issuer Name
  wchar* issuer_text = nullptr;     // the issuer Name as text (host memory, owned)
  ByteView serial;                  // serialNumber INTEGER content
  ByteView subject_key_identifier;  // [0] signer identifier of version 3
  // IN_SIGNER_IDENTIFIER when IssuerAndSerialNumber carries more than its
  // two elements; NONE otherwise.
  StrayElement stray = StrayElement::NONE;
};

// Whether `certificate` is the one `signer` names by issuer and serial number
// (a signer named by key identifier names none).
[[nodiscard]] bool names_certificate(const SignerInfo& signer, Certificate& certificate);

// The SignerInfo of the first element of a SET OF SignerInfo (signerInfos,
// or a counter-signature attribute's values). Empty on a structural mismatch
// or a failed allocation.
[[nodiscard]] SharedRef<SignerInfo> parse_signer_info(const Asn1Node& set);

}  // namespace kz
