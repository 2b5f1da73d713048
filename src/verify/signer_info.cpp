// PKCS#7 SignerInfo: the fields signature checking reads, as views and node
// copies on the input.

#include "verify/signer_info.h"

#include "asn1/asn1_read.h"
#include "asn1/oid.h"
#include "bridge/host_memory.h"
#include "x509/distinguished_name.h"

namespace kz {
namespace {

constexpr i32 SIGNER_INFO_MIN_ELEMENTS = 5;
constexpr u8 SUBJECT_KEY_IDENTIFIER = ASN1_CONTEXT_0;           // [0] in version 3
constexpr u8 SIGNED_ATTRIBUTES = ASN1_CONTEXT_CONSTRUCTED_0;    // [0] IMPLICIT SET OF
constexpr u8 UNSIGNED_ATTRIBUTES = ASN1_CONTEXT_CONSTRUCTED_1;  // [1] IMPLICIT SET OF
constexpr u8 VERSION_WITH_KEY_IDENTIFIER = 3;

// Appends a copy of every child of `parent` to `out`, in one allocation.
[[nodiscard]] bool append_children(const Asn1Node& parent, GrowableArray<Asn1Node>& out) {
  out.set_growth_step(parent.child_count());
  for (i32 i = 0; i < parent.child_count(); ++i) {
    Asn1Node* slot = out.append_new();
    if (!slot || !copy_node(*slot, *parent.child(i))) return false;
  }
  return true;
}

// issuerAndSerialNumber, or a subject key identifier in version 3.
[[nodiscard]] bool read_signer_identifier(Asn1Node& identifier, SignerInfo& signer) {
  if (with_tag(&identifier, SUBJECT_KEY_IDENTIFIER) &&
      signer.version == VERSION_WITH_KEY_IDENTIFIER) {
    signer.subject_key_identifier = identifier.content;
    return true;
  }
  if (!with_tag(&identifier, ASN1_SEQUENCE, 2)) return false;
  Asn1Node* issuer = identifier.child(0);
  const Asn1Node* serial = child_with_tag(identifier, 1, ASN1_INTEGER);
  if (!serial || !format_name(issuer, &signer.issuer_text)) return false;
  signer.issuer_encoding = get_encoding(*issuer);
  signer.serial = serial->content;
  if (identifier.child_count() > 2) signer.stray = StrayElement::IN_SIGNER_IDENTIFIER;
  return true;
}

}  // namespace

SignerInfo::~SignerInfo() { host_free(issuer_text); }

[[nodiscard]] SharedRef<SignerInfo> parse_signer_info(const Asn1Node& set) {
  const Asn1Node* info = with_tag(set.child(0), ASN1_SEQUENCE, SIGNER_INFO_MIN_ELEMENTS);
  if (!info) return SharedRef<SignerInfo>();
  SharedRef<SignerInfo> signer = make_shared<SignerInfo>();
  if (!signer || !read_integer_octet(info->child(0), signer->version) ||
      !read_signer_identifier(*info->child(1), *signer))
    return SharedRef<SignerInfo>();

  const Asn1Node* digest_algorithm = info->child(2)->child(0);
  if (!digest_algorithm || !oid_well_formed(digest_algorithm->content))
    return SharedRef<SignerInfo>();
  signer->digest_algorithm = digest_algorithm->content;

  // The element at 3 is kept whatever it is: the signature covers it only
  // when it is the signed attributes.
  Asn1Node* attributes = info->child(3);
  signer->signed_attributes_encoding = get_encoding(*attributes);
  i32 k = 3;
  if (with_tag(attributes, SIGNED_ATTRIBUTES)) {
    if (!append_children(*attributes, signer->signed_attributes)) return SharedRef<SignerInfo>();
    k = 4;
  }

  // digestEncryptionAlgorithm at k is not read; the encrypted digest follows.
  const Asn1Node* encrypted_digest = info->child(k + 1);
  if (!encrypted_digest) return SharedRef<SignerInfo>();
  if (with_tag(encrypted_digest, ASN1_OCTET_STRING))
    signer->encrypted_digest = encrypted_digest->content;

  const Asn1Node* unsigned_attributes = child_with_tag(*info, k + 2, UNSIGNED_ATTRIBUTES);
  if (unsigned_attributes && !append_children(*unsigned_attributes, signer->unsigned_attributes))
    return SharedRef<SignerInfo>();
  return signer;
}

bool names_certificate(const SignerInfo& signer, Certificate& certificate) {
  return !signer.issuer_encoding.empty() &&
         views_equal(get_encoding(certificate.issuer), signer.issuer_encoding) &&
         views_equal(certificate.serial, signer.serial);
}

}  // namespace kz
