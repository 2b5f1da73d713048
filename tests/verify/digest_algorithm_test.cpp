// Hash algorithm numbers from identifiers and from digest lengths.

#include <gtest/gtest.h>

#include <vector>

#include "asn1/oid.h"
#include "crypto/hash_context.h"
#include "tests/support/byte_views.h"
#include "tests/support/hex.h"
#include "tests/support/host_test.h"
#include "verify/digest_algorithm.h"

namespace {

// Views hold host memory.
class DigestAlgorithm : public kz_test::HostTest {};

TEST_F(DigestAlgorithm, FromIdentifier) {
  const struct {
    const char* oid;
    bool known;
    kz::i32 algorithm;
  } cases[] = {
      {"1.2.840.113549.1.1.2", true, kz::HASH_MD2},
      {"1.2.840.113549.1.1.4", true, kz::HASH_MD5},
      {"1.2.840.113549.1.1.5", true, kz::HASH_SHA1},
      {"1.3.14.3.2.29", true, kz::HASH_SHA1},
      {"1.2.840.10040.4.3", true, kz::HASH_SHA1},
      {"1.3.14.3.2.26", true, kz::HASH_SHA1},
      {"2.16.840.1.101.3.4.2.1", true, kz::HASH_SHA256},
      {"2.16.840.1.101.3.4.2.2", true, kz::HASH_SHA384},
      {"2.16.840.1.101.3.4.2.3", true, kz::HASH_SHA512},
      // Plain digest identifiers of MD2, MD5 and SHA-224 are not listed, nor
      // are the RSA signature identifiers of the SHA-2 family.
      {"1.2.840.113549.2.2", false, kz::HASH_NONE},
      {"1.2.840.113549.2.5", false, kz::HASH_NONE},
      {"2.16.840.1.101.3.4.2.4", false, kz::HASH_NONE},
      {"1.2.840.113549.1.1.11", false, kz::HASH_NONE},
      // The exact encoding only: no prefix, no longer identifier.
      {"1.3.14.3.2.2", false, kz::HASH_NONE},
      {"1.3.14.3.2", false, kz::HASH_NONE},
      {"1.3.14.3.2.26.1", false, kz::HASH_NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oid);
    const kz::Oid oid = kz::make_oid(c.oid);
    kz::i32 algorithm = -1;
    EXPECT_EQ(
        kz::digest_algorithm_from_oid(
            kz_test::view_of(std::vector<kz::u8>(oid.bytes, oid.bytes + oid.length)), algorithm),
        c.known);
    EXPECT_EQ(algorithm, c.algorithm);
  }
  // Nor an empty identifier, nor another encoding of a listed one (1.3.14.3.2.26
  // with a non-minimal last arc).
  for (const char* hex : {"", "2B 0E 03 02 80 1A"}) {
    kz::i32 algorithm = -1;
    EXPECT_FALSE(kz::digest_algorithm_from_oid(kz_test::view_of(kz_test::from_hex(hex)), algorithm))
        << hex;
    EXPECT_EQ(algorithm, kz::HASH_NONE);
  }
}

TEST_F(DigestAlgorithm, FromLength) {
  const struct {
    kz::i32 length;
    kz::i32 algorithm;
  } cases[] = {
      {16, kz::HASH_MD5},    {20, kz::HASH_SHA1},   {28, kz::HASH_SHA224}, {32, kz::HASH_SHA256},
      {48, kz::HASH_SHA384}, {64, kz::HASH_SHA512}, {0, kz::HASH_NONE},    {15, kz::HASH_NONE},
      {17, kz::HASH_NONE},   {24, kz::HASH_NONE},   {-16, kz::HASH_NONE},  {128, kz::HASH_NONE},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kz::digest_algorithm_from_length(c.length), c.algorithm) << c.length;
}

}  // namespace
