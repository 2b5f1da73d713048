// RSA public keys: sizes, loading, and the public operation checked against
// Python's pow() (modexp.txt, made by fixtures/make-fixtures).

#include <gtest/gtest.h>

#include "crypto/rsa_public_key.h"
#include "tests/crypto/rsa_test_support.h"
#include "tests/support/allocation_failures.h"
#include "tests/support/host_test.h"

namespace kz_test {
namespace {

class RsaKey : public kz_test::HostTest {};

// The number as `size` big-endian bytes.
Bytes padded(const std::string& hex, std::size_t size) {
  Bytes b = number_bytes(hex);
  while (b.size() > size && b.front() == 0) b.erase(b.begin());
  // The number must fit: if more than `size` octets remain after the zeros are stripped, the
  // unsigned subtraction wraps to a huge count.
  b.insert(b.begin(), size - b.size(), 0);
  return b;
}

TEST_F(RsaKey, KeySizes) {
  auto key = kz::make_rsa_public_key();
  ASSERT_TRUE(key);
  struct Case {
    int bits;
    bool valid;
  };
  // The sizes accepted here are whole octets from 384 to 16384 bits. 1032 shows that a multiple of
  // 32 is not needed; 376 and 16392 are the nearest whole-octet sizes outside the range. One key
  // takes all the cases in turn, so the valid ones must come first, with 1032 last, for the final
  // check.
  for (auto c :
       {Case{384, true}, Case{16384, true}, Case{2048, true}, Case{1032, true}, Case{376, false},
        Case{385, false}, Case{16392, false}, Case{0, false}, Case{-2048, false}}) {
    EXPECT_EQ(key->is_valid_key_size(c.bits), c.valid) << c.bits;
    EXPECT_EQ(key->set_key_size(c.bits), c.valid) << c.bits;
  }
  EXPECT_EQ(key->key_bits(), 1032) << "a refused size keeps the last valid one";
}

TEST_F(RsaKey, PublicOperationMatchesPythonPow) {
  auto cases = kz_test::read_fixture("modexp.txt");
  ASSERT_GT(cases.size(), 30u) << "modexp.txt missing or short";
  for (const auto& c : cases) {
    // Fields of a record: bits, modulus, exponent, input, expected result.
    const int bits = std::stoi(c[0]);
    SCOPED_TRACE(std::to_string(bits) + " bits, e = " + c[2]);
    auto key = kz_test::load_rsa_key(bits, c[1], c[2]);
    ASSERT_TRUE(key && key->loaded());
    kz::ByteView out;
    ASSERT_TRUE(key->public_operation(view_of(number_bytes(c[3])), out));
    // The result fills whole limbs, not just the key's octets: 1032 bits give 33 limbs, or 132
    // octets, where 129 would hold the number.
    const std::size_t limb_bytes = (bits + 31) / 32 * 4;
    EXPECT_EQ(bytes_of(out), padded(c[4], limb_bytes));
  }
}

TEST_F(RsaKey, SmallExponentOnA1024BitKey) {
  // 2^3 = 8 whatever the (odd, 1024-bit) modulus.
  const std::string modulus = "c" + std::string(254, '5') + "7";
  auto key = kz_test::load_rsa_key(1024, modulus, "03");
  ASSERT_TRUE(key);
  kz::ByteView out;
  // Input shorter than the key is accepted, while the result still has the full 128 octets.
  ASSERT_TRUE(key->public_operation(view_of({0x02}), out));
  Bytes expected(128, 0);
  expected.back() = 8;
  EXPECT_EQ(bytes_of(out), expected);
}

TEST_F(RsaKey, InputsOutsideTheKeyAreRefused) {
  const std::string modulus = "e" + std::string(510, 'a') + "b";  // 2048 bits, odd
  auto key = kz_test::load_rsa_key(2048, modulus, "10001");
  ASSERT_TRUE(key);
  Bytes n = number_bytes(modulus);
  kz::ByteView out;

  EXPECT_FALSE(key->public_operation(view_of(n), out)) << "input equal to the modulus";
  Bytes n_minus_1 = n;
  // The modulus ends in octet 0xAB, so the subtraction cannot borrow from the octet before it.
  n_minus_1.back() -= 1;
  ASSERT_TRUE(key->public_operation(view_of(n_minus_1), out));
  EXPECT_EQ(bytes_of(out), n_minus_1) << "(n - 1)^e = n - 1 for odd e";

  Bytes longer = n_minus_1;
  longer.insert(longer.begin(), 0);  // 257 octets, the first zero
  // The number itself is in range, so it is the length that is refused. Callers holding input with
  // extra leading zeros must trim it first.
  EXPECT_FALSE(key->public_operation(view_of(longer), out));
  EXPECT_FALSE(key->public_operation(kz::ByteView(), out)) << "no input";
}

TEST_F(RsaKey, LoadingNeedsASizeAndAShortExponent) {
  const std::string modulus = "c" + std::string(95, '3');  // 384 bits
  kz::RsaKeyMaterial material;
  material.modulus = view_of(number_bytes(modulus));
  material.exponent = view_of({0x01, 0x00, 0x01});

  auto unsized = kz::make_rsa_public_key();
  ASSERT_TRUE(unsized);
  EXPECT_FALSE(unsized->load_key(material)) << "size 0 is not valid";
  EXPECT_FALSE(unsized->loaded());

  struct Case {
    Bytes exponent;
    bool accepted;
  };
  // The limit is four octets once a leading zero is dropped: 00 80 00 00 01 counts as four and
  // loads, while 01 00 00 00 01 has five that count.
  const Case cases[] = {
      {{0x01, 0x00, 0x01}, true},
      {{0xFF, 0xFF, 0xFF, 0xFF}, true},
      {{0x00, 0x80, 0x00, 0x00, 0x01}, true},   // DER's sign octet is not counted
      {{0x01, 0x00, 0x00, 0x00, 0x01}, false},  // more than 4 octets: refused
      {Bytes(2048, 0x01), false},
      {{}, false},
  };
  for (const auto& c : cases) {
    // A new key for each case, so that loaded() reflects this load and not an earlier success.
    auto key = kz::make_rsa_public_key();
    ASSERT_TRUE(key && key->set_key_size(384));
    material.exponent = view_of(c.exponent);
    EXPECT_EQ(key->load_key(material), c.accepted) << c.exponent.size() << " octets";
    EXPECT_EQ(key->loaded(), c.accepted);
  }
}

TEST_F(RsaKey, ResizingUnloadsTheKey) {
  auto key = kz_test::load_rsa_key(384, "c" + std::string(95, '3'), "3");
  ASSERT_TRUE(key && key->loaded());
  // The resize succeeds but drops the modulus, so load_key has to be called again after it. The
  // input 2 is in range for either size, which leaves the missing key as the reason for the
  // refusal.
  ASSERT_TRUE(key->set_key_size(512));
  kz::ByteView out;
  EXPECT_FALSE(key->public_operation(view_of({0x02}), out));
}

// The exponentiation keeps its working numbers across products: a handful of
// host allocations per operation, not three for each of the 34 products.
TEST_F(RsaKey, PublicOperationAllocatesOnlyAFewBlocks) {
  // For 65537 the 34 products are the 32 squarings of one exponent limb plus two multiplications,
  // for bits 0 and 16, as reference_mod_exp does them.
  auto key = kz_test::load_rsa_key(2048, "e" + std::string(510, 'a') + "b", "10001");
  ASSERT_TRUE(key);
  kz::ByteView out;
  // Taken after loading, so the key's own allocations are not counted.
  const std::size_t before = sim::allocation_attempts();
  ASSERT_TRUE(key->public_operation(view_of({0x12, 0x34, 0x56}), out));
  EXPECT_LE(sim::allocation_attempts() - before, 10u);
}

TEST_F(RsaKey, RefusedAllocationsFailThePublicOperation) {
  auto key = kz_test::load_rsa_key(1024, "c" + std::string(254, '5') + "7", "10001");
  ASSERT_TRUE(key);
  // Key and input are made before the loop, so the refusals fall on the operation and not on its
  // setup.
  const kz::ByteView input = view_of({0x12, 0x34, 0x56});
  for (kz_test::AllocationFailures failing; failing.next();) {
    kz::ByteView out;
    const bool ok = failing.run([&] { return key->public_operation(input, out); });
    // The same key serves every pass, so a pass that meets no refusal also shows that the earlier
    // failures left the key usable.
    if (!failing.hit())
      EXPECT_TRUE(ok);
    else
      EXPECT_FALSE(ok) << "refused allocation " << failing.nth() << " went unnoticed";
  }
}

}  // namespace
}  // namespace kz_test
