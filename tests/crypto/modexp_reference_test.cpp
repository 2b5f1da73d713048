// The public operation against the untuned arithmetic (reference_arithmetic):
// moduli of 384 to 16384 bits from a fixed seed, the exponents keys use and
// the ones that reach the exponentiation's edges, and the inputs at the edges
// of the range. The result must be the same number, to the bit.

#include <gtest/gtest.h>

#include "tests/crypto/limb_numbers.h"
#include "tests/support/host_test.h"

namespace {

using kz_test::Limbs;

class ModExpReference : public kz_test::HostTest {};

// 1 leaves the input as it is (no product at all); 2 squares and then only
// copies; 3 and 65537 are what keys use; the last is a full 32-bit odd one.
constexpr std::uint32_t kExponents[] = {1, 2, 3, 65537, 0xE3A5C3B7};

void expect_matches(int bits, const Limbs& modulus, std::uint32_t exponent, const Limbs& input) {
  SCOPED_TRACE(std::to_string(bits) + " bits, e = " + std::to_string(exponent) + ", input " +
               kz_test::hex_of(input).substr(0, 16) + "...");
  const Limbs expected =
      kz_test::reference_mod_exp(input, kz_test::exponent_limbs(exponent, modulus.size()), modulus);
  EXPECT_EQ(kz_test::public_operation(bits, modulus, exponent, input), kz_test::bytes_of(expected));
}

// Every exponent with the inputs 0, 1, 2, n - 1 and two random ones.
void compare_all(kz_test::LimbSource& source, int bits, const Limbs& modulus) {
  for (std::uint32_t exponent : kExponents) {
    for (const Limbs& input : kz_test::edge_inputs(modulus))
      expect_matches(bits, modulus, exponent, input);
    for (int i = 0; i < 2; ++i) expect_matches(bits, modulus, exponent, source.below(modulus));
  }
}

Limbs odd_modulus(kz_test::LimbSource& source, int bits) {
  Limbs n = source.number_of_bits(bits);
  n[0] |= 1;
  return n;
}

// Sizes with partly filled top limbs (a large normalising shift in every
// division) and moduli whose top limb is all ones (the digit clamp) or just
// its top bit (the estimate's worst precision).
TEST_F(ModExpReference, KeysUpTo4096Bits) {
  kz_test::LimbSource source(0x5EED0001);
  for (int bits : {384, 392, 520, 1032, 2048, 4096})
    compare_all(source, bits, odd_modulus(source, bits));

  Limbs all_ones_top = odd_modulus(source, 2048);
  all_ones_top.back() = 0xFFFFFFFF;
  compare_all(source, 2048, all_ones_top);
  Limbs top_bit_only = odd_modulus(source, 1024);
  top_bit_only.back() = 0x80000000;
  compare_all(source, 1024, top_bit_only);
}

// The reference is slow at these sizes (32 squarings of up to 512 limbs), so
// it sees one random input per exponent; n - 1 and 1 have known results.
TEST_F(ModExpReference, KeysOf8192And16384Bits) {
  kz_test::LimbSource source(0x5EED0002);
  for (int bits : {8192, 16384}) {
    const Limbs modulus = odd_modulus(source, bits);
    for (std::uint32_t exponent : {3u, 65537u, 0xE3A5C3B7u})
      expect_matches(bits, modulus, exponent, source.below(modulus));

    const Limbs n_minus_1 = kz_test::minus_one(modulus);
    Limbs one(modulus.size(), 0);
    one[0] = 1;
    for (std::uint32_t exponent : {2u, 3u, 65537u}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, e = " + std::to_string(exponent));
      // (n - 1)^e is n - 1 for odd e and 1 for even e.
      EXPECT_EQ(kz_test::public_operation(bits, modulus, exponent, n_minus_1),
                kz_test::bytes_of(exponent % 2 ? n_minus_1 : one));
      EXPECT_EQ(kz_test::public_operation(bits, modulus, exponent, one), kz_test::bytes_of(one));
    }
  }
}

}  // namespace
