// X.509 certificate parsing: strict about validity, key and signature,
// lenient about the rest.

#include "x509/certificate.h"

#include "x509/oid_text.h"

namespace kz {
namespace {

constexpr u8 CONTEXT_VERSION = 0xA0;             // [0] EXPLICIT Version
constexpr u8 CONTEXT_ISSUER_UNIQUE_ID = 0x81;    // [1] IMPLICIT
constexpr u8 CONTEXT_SUBJECT_UNIQUE_ID = 0x82;   // [2] IMPLICIT
constexpr u8 CONTEXT_EXTENSIONS = 0xA3;          // [3] EXPLICIT

[[nodiscard]] bool is_sequence_with_children(const Asn1Node* node) {
  return node && node->identifier == ASN1_SEQUENCE && node->child_count() > 0;
}

// The bits of a BIT STRING without its unused-bits count byte.
[[nodiscard]] bool bit_string_tail(const Asn1Node& node, ByteView& out) {
  return out.sub_view(node.content, 1, node.content.length() - 1);
}

}  // namespace

bool Certificate::parse_der(const ByteView& bytes) {
  if (bytes.length() == 0) return false;
  SharedRef<Asn1Node> root = parse_asn1(bytes, true);
  if (!root || !is_sequence_with_children(root.get())) return false;
  Asn1Node* body = root->child(0);
  if (!is_sequence_with_children(body)) return false;
  version = 1;

  i32 k = 0;
  const Asn1Node* first = body->child(0);
  if (first->identifier == CONTEXT_VERSION && first->child_count() > 0 &&
      first->child(0)->content.length() > 0) {
    version += first->child(0)->content.data()[0];
    k = 1;
  }

  const Asn1Node* serial_node = body->child(k);
  if (!serial_node || serial_node->identifier != ASN1_INTEGER) return false;
  serial = serial_node->content;

  const Asn1Node* issuer_node = body->child(k + 2);
  if (issuer_node && issuer_node->identifier == ASN1_SEQUENCE && !copy_node(issuer, *issuer_node))
    return false;

  // The format of each time is chosen by its length, whatever its tag.
  const Asn1Node* validity = body->child(k + 3);
  if (!validity || validity->identifier != ASN1_SEQUENCE || validity->child_count() < 2 ||
      !parse_time(*validity->child(0), &not_before) || !parse_time(*validity->child(1), &not_after))
    return false;

  const Asn1Node* subject_node = body->child(k + 4);
  if (subject_node && subject_node->identifier == ASN1_SEQUENCE &&
      !copy_node(subject, *subject_node))
    return false;

  const Asn1Node* key_info = body->child(k + 5);
  if (!key_info || key_info->identifier != ASN1_SEQUENCE) return false;
  const Asn1Node* key_algorithm = key_info->child(0);
  if (!key_algorithm || key_algorithm->identifier != ASN1_SEQUENCE) return false;
  const Asn1Node* key_oid = key_algorithm->child(0);
  i32 oid_length = 0;
  if (!key_oid || key_oid->identifier != ASN1_OBJECT_IDENTIFIER ||
      !oid_content_to_text(key_oid->content.data(), key_oid->content.length(),
                           static_cast<char*>(nullptr), 0, &oid_length))
    return false;
  const Asn1Node* key_bits = key_info->child(1);
  if (!key_bits || key_bits->identifier != ASN1_BIT_STRING) return false;
  if (key_bits->content.length() > 1 && !public_key.copy_tail(key_bits->content, 1)) return false;

  if (root->child_count() < 3) return false;
  const Asn1Node* signature_bits = root->child(2);
  if (signature_bits->content.length() == 0 || !bit_string_tail(*signature_bits, signature))
    return false;
  const Asn1Node* algorithm = root->child(1)->child(0);
  if (!algorithm || algorithm->identifier != ASN1_OBJECT_IDENTIFIER ||
      !oid_to_text(*algorithm, signature_algorithm))
    return false;

  i32 index = k + 6;
  const Asn1Node* trailing = body->child(index);
  if (trailing && trailing->identifier == CONTEXT_ISSUER_UNIQUE_ID) trailing = body->child(++index);
  if (trailing && trailing->identifier == CONTEXT_SUBJECT_UNIQUE_ID) trailing = body->child(++index);
  if (trailing && trailing->identifier == CONTEXT_EXTENSIONS && trailing->child_count() == 1) {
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
