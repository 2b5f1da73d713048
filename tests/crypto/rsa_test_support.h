#pragma once
// Keys and views for the RSA and PKCS #1 tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/rsa_public_key.h"
#include "tests/crypto/fixture_file.h"
#include "tests/crypto/test_bytes.h"
#include "tests/support/byte_views.h"

namespace kz_test {

// A loaded key of `bits` bits (as a certificate sizes it) from hex numbers.
inline kz::SharedRef<kz::RsaPublicKey> load_rsa_key(int bits, const std::string& modulus_hex,
                                                    const std::string& exponent_hex) {
  auto key = kz::make_rsa_public_key();
  EXPECT_TRUE(key);
  if (!key) return key;
  kz::RsaKeyMaterial material;
  material.modulus = view_of(number_bytes(modulus_hex));
  material.exponent = view_of(number_bytes(exponent_hex));
  EXPECT_TRUE(key->set_key_size(bits)) << bits;
  EXPECT_TRUE(key->load_key(material)) << bits;
  return key;
}

}  // namespace kz_test
