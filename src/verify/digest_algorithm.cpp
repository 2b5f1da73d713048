// Hash algorithm numbers from algorithm identifiers and digest lengths.

#include "verify/digest_algorithm.h"

#include "asn1/oid.h"
#include "crypto/hash_context.h"

namespace kz {
namespace {

struct DigestAlgorithm {
  Oid oid;
  i32 algorithm;
};

// Signature algorithm identifiers name their digest too; MD2 is recognised
// although no MD2 hash exists. The plain MD2, MD5 and SHA-224 digest
// identifiers are not listed.
constexpr DigestAlgorithm DIGEST_ALGORITHMS[] = {
    {make_oid("1.2.840.113549.1.1.2"), HASH_MD2},   // md2WithRSAEncryption
    {make_oid("1.2.840.113549.1.1.4"), HASH_MD5},   // md5WithRSAEncryption
    {make_oid("1.2.840.113549.1.1.5"), HASH_SHA1},  // sha1WithRSAEncryption
    {make_oid("1.3.14.3.2.29"), HASH_SHA1},         // sha1WithRSA (OIW)
    {make_oid("1.2.840.10040.4.3"), HASH_SHA1},     // dsa-with-sha1
    {make_oid("1.3.14.3.2.26"), HASH_SHA1},         // SHA-1
    {make_oid("2.16.840.1.101.3.4.2.1"), HASH_SHA256},
    {make_oid("2.16.840.1.101.3.4.2.2"), HASH_SHA384},
    {make_oid("2.16.840.1.101.3.4.2.3"), HASH_SHA512},
};

}  // namespace

[[nodiscard]] bool digest_algorithm_from_oid(const ByteView& oid, i32& algorithm) {
  for (const DigestAlgorithm& entry : DIGEST_ALGORITHMS) {
    if (oid_equals(oid, entry.oid)) {
      algorithm = entry.algorithm;
      return true;
    }
  }
  algorithm = HASH_NONE;
  return false;
}

// Every implemented algorithm has a digest size of its own.
[[nodiscard]] i32 digest_algorithm_from_length(i32 length) {
  for (i32 algorithm = HASH_MD5; algorithm <= HASH_SHA512; ++algorithm)
    if (length > 0 && hash_digest_size(algorithm) == length) return algorithm;
  return HASH_NONE;
}

}  // namespace kz
