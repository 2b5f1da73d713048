/*
 * Builds the DER structure that names a digest algorithm and carries the digest bytes. A table
 * turns the algorithm number into a dotted identifier, which is encoded, parsed into a node and
 * assembled with the other nodes from the inside out.
 */
#include "crypto/digest_info.h"

#include "asn1/asn1_node.h"
#include "asn1/oid_from_text.h"
#include "crypto/hash_context.h"

namespace kz {
namespace {

struct DigestAlgorithmId {
  i32 algorithm;
  const char* dotted;
};

// MD2 has an identifier here although no hash context implements it, so a listed algorithm need
// not be computable.
constexpr DigestAlgorithmId kIds[] = {
    {HASH_MD2, "1.2.840.113549.2.2"},
    {HASH_MD5, "1.2.840.113549.2.5"},
    {HASH_SHA1, "1.3.14.3.2.26"},
    {HASH_SHA224, "2.16.840.1.101.3.4.2.4"},
    {HASH_SHA256, "2.16.840.1.101.3.4.2.1"},
    {HASH_SHA384, "2.16.840.1.101.3.4.2.2"},
    {HASH_SHA512, "2.16.840.1.101.3.4.2.3"},
};

// Appends a finished copy of child: encodings are rebuilt from the inside out.
[[nodiscard]] bool append_finished(Asn1Node& parent, Asn1Node& child) {
  return !get_encoding(child).empty() && append_child(parent, child);
}

}  // namespace

const char* digest_algorithm_oid(i32 algorithm) {
  for (const auto& id : kIds)
    if (id.algorithm == algorithm) return id.dotted;
  return nullptr;
}

// The digest's length is not compared with the algorithm's, so the caller must pair them. A
// 32-byte SHA-256 digest encodes to 51 bytes: 15 for the inner sequence, 34 for the octet string,
// 2 for the outer header.
[[nodiscard]] bool encode_digest_info(i32 algorithm, const ByteView& digest, ByteView& out) {
  const char* dotted = digest_algorithm_oid(algorithm);
  ByteView oid_element;
  if (!dotted || !oid_from_text(dotted, oid_element)) return false;
  SharedRef<Asn1Node> oid = parse_asn1(oid_element, true);
  if (!oid) return false;

  // SEQUENCE { SEQUENCE { OBJECT IDENTIFIER, NULL }, OCTET STRING digest }
  Asn1Node algorithm_id, null_parameters, digest_string, info;
  if (!make_node(ASN1_SEQUENCE, algorithm_id) || !append_child(algorithm_id, *oid) ||
      !make_node(ASN1_NULL, null_parameters) || !append_child(algorithm_id, null_parameters))
    return false;
  // algorithm_id must already hold both children here, since info receives a copy.
  if (!make_node(ASN1_SEQUENCE, info) || !append_finished(info, algorithm_id) ||
      !make_octet_string(digest, digest_string) || !append_finished(info, digest_string))
    return false;
  const ByteView& encoding = get_encoding(info);
  // A private copy: the block builder writes around it.
  return !encoding.empty() && out.set_bytes(encoding.data(), encoding.length());
}

}  // namespace kz
