#pragma once
// Keys and views for the RSA and PKCS #1 tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asn1/byte_view.h"
#include "crypto/rsa_public_key.h"
#include "tests/crypto/fixture_file.h"
#include "tests/crypto/test_bytes.h"

namespace kz_test {

// A view holding a private copy of the bytes (no buffer for none).
inline kz::ByteView view_of(const Bytes& bytes) {
  kz::ByteView v;
  if (!bytes.empty()) EXPECT_TRUE(v.set_bytes(bytes.data(), static_cast<kz::i32>(bytes.size())));
  return v;
}

inline Bytes bytes_of(const kz::ByteView& v) {
  return v.data() ? Bytes(v.data(), v.data() + v.length()) : Bytes();
}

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
