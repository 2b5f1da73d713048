// X.509 certificate parsing: strict about validity, key and signature,
// lenient about the rest.

#include "x509/certificate.h"

#include "asn1/asn1_read.h"
#include "asn1/oid.h"

namespace kz {
namespace {

// tbsCertificate fields by their identifiers.
constexpr u8 TBS_VERSION = ASN1_CONTEXT_CONSTRUCTED_0;     // [0] EXPLICIT Version
constexpr u8 TBS_ISSUER_UNIQUE_ID = ASN1_CONTEXT_1;        // [1] IMPLICIT
constexpr u8 TBS_SUBJECT_UNIQUE_ID = ASN1_CONTEXT_2;       // [2] IMPLICIT
constexpr u8 TBS_EXTENSIONS = ASN1_CONTEXT_CONSTRUCTED_3;  // [3] EXPLICIT
constexpr i32 CERTIFICATE_ELEMENTS = 3;

}  // namespace

bool Certificate::parse_der(const ByteView& bytes) {
  if (bytes.length() == 0) return false;
  SharedRef<Asn1Node> root = parse_asn1(bytes, true);
  if (!root || !with_tag(root.get(), ASN1_SEQUENCE, 1)) return false;
  Asn1Node* body = with_tag(root->child(0), ASN1_SEQUENCE, 1);
  if (!body) return false;
  version = 1;

  // The version is the first octet inside [0], whatever element holds it.
  i32 k = 0;
  u8 version_octet = 0;
  const Asn1Node* version_field = with_tag(body->child(0), TBS_VERSION, 1);
  if (version_field && read_first_octet(version_field->child(0), version_octet)) {
    version += version_octet;
    k = 1;
  }

  const Asn1Node* serial_node = child_with_tag(*body, k, ASN1_INTEGER);
  if (!serial_node) return false;
  serial = serial_node->content;

  const Asn1Node* issuer_node = child_with_tag(*body, k + 2, ASN1_SEQUENCE);
  if (issuer_node && !copy_node(issuer, *issuer_node)) return false;

  // The format of each time is chosen by its length, whatever its tag.
  const Asn1Node* validity = with_tag(body->child(k + 3), ASN1_SEQUENCE, 2);
  if (!validity || !parse_time(*validity->child(0), &not_before) ||
      !parse_time(*validity->child(1), &not_after))
    return false;

  const Asn1Node* subject_node = child_with_tag(*body, k + 4, ASN1_SEQUENCE);
  if (subject_node && !copy_node(subject, *subject_node)) return false;

  const Asn1Node* key_info = child_with_tag(*body, k + 5, ASN1_SEQUENCE);
  if (!key_info || !element_view(*key_info, public_key_info)) return false;
  const Asn1Node* key_algorithm = child_with_tag(*key_info, 0, ASN1_SEQUENCE);
  if (!key_algorithm) return false;
  const Asn1Node* key_oid = child_with_tag(*key_algorithm, 0, ASN1_OBJECT_IDENTIFIER);
  if (!key_oid || !oid_well_formed(key_oid->content)) return false;
  // A BIT STRING without bits leaves the key empty; the parse goes on.
  const Asn1Node* key_bits = child_with_tag(*key_info, 1, ASN1_BIT_STRING);
  if (!key_bits) return false;
  ByteView bits;
  if (read_bit_string_bits(key_bits, bits) && !public_key.copy_tail(bits, 0)) return false;

  // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm,
  // signatureValue }. The last two lie outside what the signature covers:
  // they are read exactly, so that no rewriting of them leaves a usable
  // certificate.
  if (element_count(*root) != CERTIFICATE_ELEMENTS) return false;
  const Asn1Node* value = with_tag(root->child(2), ASN1_BIT_STRING);
  u8 unused_bits = 0;
  if (!read_first_octet(value, unused_bits) || unused_bits != 0 ||
      !read_bit_string_bits(value, signature))
    return false;
  const Asn1Node* algorithm_id = with_tag(root->child(1), ASN1_SEQUENCE, 1);
  const Asn1Node* algorithm =
      algorithm_id ? child_with_tag(*algorithm_id, 0, ASN1_OBJECT_IDENTIFIER) : nullptr;
  if (!algorithm || !oid_well_formed(algorithm->content)) return false;
  signature_algorithm = algorithm->content;

  i32 index = k + 6;
  const Asn1Node* trailing = body->child(index);
  if (with_tag(trailing, TBS_ISSUER_UNIQUE_ID)) trailing = body->child(++index);
  if (with_tag(trailing, TBS_SUBJECT_UNIQUE_ID)) trailing = body->child(++index);
  if (with_tag(trailing, TBS_EXTENSIONS) && trailing->child_count() == 1) {
    extensions = make_shared<ExtensionList>();
    if (!extensions || !extensions->parse(*trailing->child(0))) return false;
  }

  // The certificate's identity is the bytes it occupies in whatever form it
  // came (a parsed root's encoding runs on to the input's end).
  tbs = get_encoding(*body);
  return tbs.length() > 0 && element_view(*root, encoding) && encoding.length() > 0;
}

bool Certificate::is_time_valid(Time t) const { return not_before < t && t <= not_after; }

[[nodiscard]] SharedRef<Certificate> parse_certificate(const ByteView& bytes) {
  SharedRef<Certificate> certificate = make_shared<Certificate>();
  if (certificate && !certificate->parse_der(bytes)) certificate.release();
  return certificate;
}

[[nodiscard]] SharedRef<Certificate> parse_certificate(const u8* bytes, i32 length) {
  ByteView copy;
  if (!copy.set_bytes(bytes, length)) return SharedRef<Certificate>();
  return parse_certificate(copy);
}

}  // namespace kz
