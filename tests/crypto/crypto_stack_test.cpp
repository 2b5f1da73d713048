// Hashing, the largest fixture signature checks and a 16384-bit public
// operation on the simulated 12 KiB kernel stack: the crypto code must leave
// room for its callers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "crypto/make_hash.h"
#include "crypto/pkcs1.h"
#include "host/kernel_stack.h"
#include "tests/crypto/rsa_test_support.h"
#include "tests/crypto/signature_fixtures.h"
#include "tests/support/host_test.h"

namespace kz_test {
namespace {

class CryptoKernelStack : public kz_test::HostTest {};

TEST_F(CryptoKernelStack, HashingAndVerificationStayShallow) {
  const kz_test::Bytes data = kz_test::pseudo_random_bytes(1000, 3);
  std::size_t hashing = 0;
  for (kz::i32 algorithm = kz::HASH_MD5; algorithm <= kz::HASH_SHA512; ++algorithm) {
    auto hash = kz::make_hash(algorithm);
    ASSERT_TRUE(hash);
    hashing = std::max(hashing, sim::run_on_kernel_stack([&] {
                         hash->init();
                         hash->update(data.data(), 0, 333);  // a partial block waits in the buffer
                         hash->finish(data.data(), 333, data.size() - 333);
                       }));
  }

  std::size_t verifying = 0;
  int checked = 0;
  for (const auto& s : kz_test::fixtures().signatures) {
    if (s.key != "rsa4096e65537" && s.key != "rsa3072e3") continue;
    const kz_test::KeyRecord& k = kz_test::fixtures().keys.at(s.key);
    auto key = kz_test::load_rsa_key(k.bits, k.modulus, k.exponent);
    ASSERT_TRUE(key);
    const kz::ByteView digest = kz_test::view_of(s.digest);
    const kz::ByteView signature = kz_test::view_of(s.signature);
    bool verified = !s.valid;
    verifying = std::max(verifying, sim::run_on_kernel_stack([&] {
                           verified =
                               kz::verify_rsa_signature(key.get(), digest, s.algorithm, signature);
                         }));
    EXPECT_EQ(verified, s.valid) << s.key << " " << s.what;
    ++checked;
  }
  ASSERT_GT(checked, 3);

  // The largest key: the public operation of the 16384-bit case of modexp.txt.
  for (const auto& c : kz_test::read_fixture("modexp.txt")) {
    if (c[0] != "16384") continue;
    auto key = kz_test::load_rsa_key(16384, c[1], c[2]);
    ASSERT_TRUE(key);
    const kz::ByteView input = kz_test::view_of(kz_test::number_bytes(c[3]));
    kz::ByteView out;
    bool done = false;
    verifying = std::max(
        verifying, sim::run_on_kernel_stack([&] { done = key->public_operation(input, out); }));
    EXPECT_TRUE(done);
    ++checked;
  }
  ASSERT_GT(checked, 4) << "no 16384-bit case in modexp.txt";
  std::printf("kernel stack: hashing %zu bytes, RSA verification %zu bytes\n", hashing, verifying);
  // The verifier runs under the signature and chain checks, which need the rest.
  EXPECT_LT(hashing, 1024u);
  EXPECT_LT(verifying, 2048u);
}

}  // namespace
}  // namespace kz_test
