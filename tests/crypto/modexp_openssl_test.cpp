// The public operation against OpenSSL's BN_mod_exp (native build only: there
// is no 32-bit libcrypto): random moduli of 384 to 16384 bits from a fixed
// seed, and the real keys of the signature fixtures, with the exponents keys
// use, a long odd one, and inputs at the edges of the range.

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>

#include "tests/crypto/limb_numbers.h"
#include "tests/crypto/signature_fixtures.h"
#include "tests/support/host_test.h"

namespace {

using kz_test::Bytes;
using kz_test::Limbs;

class ModExpOpenSsl : public kz_test::HostTest {};

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn_of(const Bytes& big_endian) {
  return Bn(BN_bin2bn(big_endian.data(), static_cast<int>(big_endian.size()), nullptr));
}

// input^exponent mod modulus by OpenSSL, as `size` big-endian bytes.
Bytes openssl_mod_exp(const Bytes& input, std::uint32_t exponent, const Bytes& modulus,
                      std::size_t size) {
  Bn x = bn_of(input), n = bn_of(modulus), e(BN_new()), r(BN_new());
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  Bytes out(size);
  if (!x || !n || !e || !r || !ctx || !BN_set_word(e.get(), exponent) ||
      !BN_mod_exp(r.get(), x.get(), e.get(), n.get(), ctx.get()) ||
      BN_bn2binpad(r.get(), out.data(), static_cast<int>(size)) < 0) {
    ADD_FAILURE() << "OpenSSL failed";
  }
  return out;
}

void expect_matches(int bits, const Limbs& modulus, std::uint32_t exponent, const Limbs& input) {
  SCOPED_TRACE(std::to_string(bits) + " bits, e = " + std::to_string(exponent) + ", input " +
               kz_test::hex_of(input).substr(0, 16) + "...");
  EXPECT_EQ(kz_test::public_operation(bits, modulus, exponent, input),
            openssl_mod_exp(kz_test::bytes_of(input), exponent, kz_test::bytes_of(modulus),
                            modulus.size() * 4));
}

constexpr std::uint32_t kExponents[] = {3, 65537, 0xC5A3E9F1, 2};

// Odd and even moduli; top limbs full, all ones, or a few bits. Every
// exponent with the inputs 0, 1, 2, n - 1 and two random ones.
TEST_F(ModExpOpenSsl, ModuliUpTo4096Bits) {
  kz_test::LimbSource source(0x0BE11A);
  std::vector<std::pair<int, Limbs>> moduli;
  for (int bits : {384, 392, 416, 512, 520, 1024, 1032, 1536, 2048, 2056, 3072, 4096}) {
    Limbs modulus = source.number_of_bits(bits);
    modulus[0] |= 1;
    moduli.emplace_back(bits, modulus);
  }
  Limbs even = source.number_of_bits(2048);
  even[0] &= ~1u;
  moduli.emplace_back(2048, even);
  Limbs all_ones_top = source.number_of_bits(4096);
  all_ones_top.back() = 0xFFFFFFFF;
  moduli.emplace_back(4096, all_ones_top);

  for (const auto& [bits, modulus] : moduli) {
    for (std::uint32_t exponent : kExponents) {
      for (const Limbs& input : kz_test::edge_inputs(modulus))
        expect_matches(bits, modulus, exponent, input);
      for (int i = 0; i < 2; ++i) expect_matches(bits, modulus, exponent, source.below(modulus));
    }
  }
}

// The largest sizes, slow in this sanitized build: n - 1 and a random input,
// and the long exponent at 8192 bits only (the reference test has it at 16384).
TEST_F(ModExpOpenSsl, ModuliOf8192And16384Bits) {
  kz_test::LimbSource source(0x0BE11B);
  for (int bits : {8192, 16384}) {
    Limbs modulus = source.number_of_bits(bits);
    modulus[0] |= 1;
    for (std::uint32_t exponent : kExponents) {
      if (bits == 16384 && exponent == kExponents[2]) continue;
      expect_matches(bits, modulus, exponent, kz_test::minus_one(modulus));
      expect_matches(bits, modulus, exponent, source.below(modulus));
    }
  }
}

// The RSA keys of the signature fixtures (384 to 4096 bits, e = 3 and 65537).
TEST_F(ModExpOpenSsl, FixtureKeys) {
  kz_test::LimbSource source(0xF1C5);
  int keys = 0;
  for (const auto& [name, record] : kz_test::fixtures().keys) {
    SCOPED_TRACE(name);
    const Bytes modulus_bytes = kz_test::number_bytes(record.modulus);
    const std::size_t limbs = (record.bits + 31) / 32;
    Limbs modulus(limbs, 0);
    for (std::size_t i = 0; i < modulus_bytes.size(); ++i)
      modulus[i / 4] |= std::uint32_t{modulus_bytes[modulus_bytes.size() - 1 - i]} << (8 * (i % 4));
    const std::uint32_t exponent =
        static_cast<std::uint32_t>(std::stoul(record.exponent, nullptr, 16));
    for (int i = 0; i < 4; ++i)
      expect_matches(record.bits, modulus, exponent, source.below(modulus));
    ++keys;
  }
  EXPECT_GT(keys, 10);
}

}  // namespace
