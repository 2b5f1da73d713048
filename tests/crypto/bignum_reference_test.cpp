// Products, squares and divisions against the untuned arithmetic
// (reference_arithmetic) on numbers chosen to stress carries and quotient
// estimates: every size up to a few limbs (the column loops' ends), all-ones
// operands (the largest column sums), and dividends whose digit estimate from
// the divisor's top two limbs is still one too large.

#include <gtest/gtest.h>

#include "tests/crypto/limb_numbers.h"
#include "tests/support/host_test.h"

namespace {

using kz_test::Limbs;

class BigNumReference : public kz_test::HostTest {};

constexpr std::size_t kSizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 64, 512};

// Operand pairs of n limbs: random, all ones, sparse and mixed.
std::vector<std::pair<Limbs, Limbs>> operand_pairs(kz_test::LimbSource& source, std::size_t n) {
  const Limbs ones(n, 0xFFFFFFFF);
  Limbs sparse(n, 0);
  sparse[n / 2] = 0x80000001;
  return {{source.number(n), source.number(n)},
          {ones, ones},
          {ones, source.number(n)},
          {sparse, ones},
          {Limbs(n, 0), source.number(n)}};
}

TEST_F(BigNumReference, ProductsAndSquares) {
  kz_test::LimbSource source(0xB16B00B5);
  for (std::size_t n : kSizes) {
    for (const auto& [a, b] : operand_pairs(source, n)) {
      SCOPED_TRACE(std::to_string(n) + " limbs, a = " + kz_test::hex_of(a).substr(0, 16));
      kz::BigNum x, y, product, square;
      kz_test::set_bignum(x, a);
      kz_test::set_bignum(y, b);
      ASSERT_TRUE(kz::bignum_multiply(product, x, y));
      EXPECT_EQ(kz_test::limbs_of(product), kz_test::reference_multiply(a, b));
      ASSERT_TRUE(kz::bignum_square(square, x));
      EXPECT_EQ(kz_test::limbs_of(square), kz_test::reference_multiply(a, a));
    }
  }
}

// q * d + r for an n-limb d, q and r < d.
Limbs combine(const Limbs& q, const Limbs& d, const Limbs& r) {
  Limbs x = kz_test::reference_multiply(q, d);
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    carry += x[i] + std::uint64_t{i < r.size() ? r[i] : 0};
    x[i] = static_cast<std::uint32_t>(carry);
    carry >>= 32;
  }
  return x;
}

void expect_division_matches(const Limbs& dividend, const Limbs& divisor) {
  SCOPED_TRACE(kz_test::hex_of(dividend) + " / " + kz_test::hex_of(divisor));
  kz::BigNum x, d, q, r;
  kz_test::set_bignum(x, dividend);
  kz_test::set_bignum(d, divisor);
  ASSERT_TRUE(kz::bignum_divide(q, r, x, d));
  Limbs expected_q, expected_r;
  kz_test::reference_divide(dividend, divisor, expected_q, expected_r);
  EXPECT_EQ(kz_test::limbs_of(q), expected_q);
  EXPECT_EQ(kz_test::limbs_of(r), expected_r);
}

// Divisors whose limbs below the top two are large make an estimate from the
// top two limbs alone too large when the dividend is just below a multiple:
// q d - 1 needs the add-back at its lowest digit, whatever the top limbs.
TEST_F(BigNumReference, Divisions) {
  kz_test::LimbSource source(0xD1F1DE);
  for (std::size_t n : kSizes) {
    SCOPED_TRACE(std::to_string(n) + " limbs");
    std::vector<Limbs> divisors = {source.number(n), Limbs(n, 0xFFFFFFFF), source.number(n)};
    divisors[2].back() = 0x80000000;  // top bit only: no normalising shift
    Limbs small_top = source.number(n);
    small_top.back() = 3;  // shift by 30
    divisors.push_back(small_top);
    Limbs short_divisor(n, 0);  // leading zero limbs
    short_divisor[0] = source.next() | 1;
    if (n > 2) short_divisor[n / 2] = source.next();
    divisors.push_back(short_divisor);
    Limbs large_below = Limbs(n, 0xFFFFFFFF);
    large_below.back() = 0x9ABCDEF0;
    if (n >= 2) large_below[n - 2] = 0x12345678;
    divisors.push_back(large_below);
    if (n >= 3) {
      // Shifted by 31, nothing below its top 64 bits: the estimate's third
      // window limb, made of two limbs shifted, decides the digit.
      Limbs bare_top(n, 0);
      bare_top.back() = 1;
      bare_top[n - 2] = source.next();
      bare_top[n - 3] = 0x80000000;
      divisors.push_back(bare_top);
    }

    for (const Limbs& divisor : divisors) {
      Limbs remainder = source.below(divisor);
      // Random quotient, the largest one, and the largest dividend.
      expect_division_matches(combine(source.number(n), divisor, remainder), divisor);
      const Limbs largest_q(n, 0xFFFFFFFF);
      expect_division_matches(combine(largest_q, divisor, kz_test::minus_one(divisor)), divisor);
      // An exact multiple whose only quotient digit is the top one.
      Limbs top_digit(n, 0);
      top_digit.back() = source.next();
      expect_division_matches(combine(top_digit, divisor, Limbs(n, 0)), divisor);
      // q d - 1: the remainder is d - 1 and every estimate from the top is q.
      Limbs q = source.number(n);
      q[0] |= 1;
      expect_division_matches(kz_test::minus_one(combine(q, divisor, Limbs(n, 0))), divisor);
    }
  }
}

// Beyond the precondition (dividend >= divisor * 2^(32n)) the result means
// nothing, but at every size each digit must end (no endless add-back, no
// trapping `div`) and stay inside the numbers.
TEST_F(BigNumReference, DivisionsBeyondThePreconditionEnd) {
  kz_test::LimbSource source(0xBE10D);
  for (std::size_t n : kSizes) {
    Limbs small_top = source.number(n);
    small_top.back() = 1;
    for (const Limbs& divisor : {source.number(n), Limbs(n, 0xFFFFFFFF), small_top}) {
      for (const Limbs& dividend : {Limbs(2 * n, 0xFFFFFFFF), source.number(2 * n)}) {
        kz::BigNum x, d, q, r;
        kz_test::set_bignum(x, dividend);
        kz_test::set_bignum(d, divisor);
        EXPECT_TRUE(kz::bignum_divide(q, r, x, d)) << n;
      }
    }
  }
}

// The exponentiation's products in place: result aliases an operand, and a
// square (both operands the same object) goes through the squaring.
TEST_F(BigNumReference, ModMultiplyInPlace) {
  kz_test::LimbSource source(0x0DDBA11);
  for (std::size_t n : {1, 3, 17, 64}) {
    Limbs m = source.number(n);
    m.back() |= 0x40000000;
    const Limbs a = source.below(m), b = source.below(m);
    Limbs q, expected_ab, expected_aa;
    kz_test::reference_divide(kz_test::reference_multiply(a, b), m, q, expected_ab);
    kz_test::reference_divide(kz_test::reference_multiply(a, a), m, q, expected_aa);

    kz::BigNum x, y, modulus;
    kz_test::set_bignum(modulus, m);
    kz_test::set_bignum(x, a);
    kz_test::set_bignum(y, b);
    ASSERT_TRUE(kz::bignum_mod_multiply(x, x, y, modulus));
    EXPECT_EQ(kz_test::limbs_of(x), expected_ab) << n;
    kz_test::set_bignum(x, a);
    ASSERT_TRUE(kz::bignum_mod_multiply(x, x, x, modulus));
    EXPECT_EQ(kz_test::limbs_of(x), expected_aa) << n;
  }
}

}  // namespace
