// Big-integer arithmetic, checked against Python's integers (division.txt,
// made by fixtures/make-fixtures).

#include <gtest/gtest.h>

#include "crypto/bignum.h"
#include "tests/crypto/fixture_file.h"
#include "tests/crypto/test_bytes.h"
#include "tests/support/allocation_failures.h"
#include "tests/support/host_test.h"

namespace kz_test {
namespace {

using kz::BigNum;
using kz::i32;
using kz::u32;

class BigNumTest : public kz_test::HostTest {};

// `limbs` limbs holding the number written in hex.
void set_value(BigNum& x, i32 limbs, const std::string& hex) {
  ASSERT_TRUE(kz::bignum_set_limb_count(x, limbs));
  auto bytes = kz_test::number_bytes(hex);
  ASSERT_TRUE(kz::bignum_load(x, bytes.data(), static_cast<i32>(bytes.size())));
  ASSERT_EQ(x.count, limbs) << hex << " does not fit " << limbs << " limbs";
}

std::string hex_of(const BigNum& x) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(x.count) * 4);
  kz::bignum_store(x, bytes.data());
  std::string hex = kz_test::to_hex(bytes);
  auto first = hex.find_first_not_of('0');
  return first == std::string::npos ? "0" : hex.substr(first);
}

TEST_F(BigNumTest, LoadPutsTheLastBytesInTheLowLimb) {
  BigNum x;
  ASSERT_TRUE(kz::bignum_set_limb_count(x, 2));
  const kz::u8 bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
  ASSERT_TRUE(kz::bignum_load(x, bytes, 5));
  ASSERT_EQ(x.count, 2);
  EXPECT_EQ(x.limbs[0], 0x02030405u);
  EXPECT_EQ(x.limbs[1], 1u);

  // Too few limbs: the count grows to hold the bytes.
  BigNum small;
  ASSERT_TRUE(kz::bignum_set_limb_count(small, 1));
  ASSERT_TRUE(kz::bignum_load(small, bytes, 5));
  EXPECT_EQ(small.count, 2);
  EXPECT_EQ(hex_of(small), "102030405");

  EXPECT_FALSE(kz::bignum_load(x, nullptr, 3));
  EXPECT_FALSE(kz::bignum_load(x, bytes, 0));
  EXPECT_FALSE(kz::bignum_set_limb_count(x, -1));
}

TEST_F(BigNumTest, WordOperationsCarryAndBorrow) {
  u32 a[3] = {0, 0, 1};
  const u32 one[3] = {1, 0, 0};
  EXPECT_EQ(kz::bignum_subtract(a, one, 3), kz::Borrow::NONE);  // borrow runs through two limbs
  EXPECT_EQ(a[0], 0xFFFFFFFFu);
  EXPECT_EQ(a[1], 0xFFFFFFFFu);
  EXPECT_EQ(a[2], 0u);
  u32 zero[3] = {0, 0, 0};
  EXPECT_EQ(kz::bignum_subtract(zero, one, 3), kz::Borrow::OUT);  // 0 - 1 borrows out of the top

  const u32 src[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  u32 dst[3];
  EXPECT_EQ(kz::bignum_multiply_word(src, 0xFFFFFFFF, dst, 2), 0xFFFFFFFEu);
  EXPECT_EQ(dst[0], 1u);  // (2^64 - 1)(2^32 - 1) = 2^96 - 2^64 - 2^32 + 1
  EXPECT_EQ(dst[1], 0xFFFFFFFFu);
  EXPECT_EQ(dst[2], 0xFFFFFFFEu);
}

// Every case: quotient and remainder as Python's divmod gives them, and the
// product quotient * divisor + remainder back to the dividend. The table covers
// divisors with and without their top bit, with leading zero limbs, quotient
// digits 0, 1 and 0xFFFFFFFF, estimates that overshoot by one and two (add
// back), and windows whose top limb equals the divisor's (the clamp).
TEST_F(BigNumTest, DivisionMatchesPythonIntegers) {
  auto cases = kz_test::read_fixture("division.txt");
  ASSERT_GT(cases.size(), 40u) << "division.txt missing or short";
  for (const auto& c : cases) {
    SCOPED_TRACE(c[5] + ": " + c[1] + " / " + c[2]);
    const i32 n = std::stoi(c[0]);
    BigNum dividend, divisor, quotient, remainder;
    set_value(dividend, 2 * n, c[1]);
    set_value(divisor, n, c[2]);
    ASSERT_TRUE(kz::bignum_divide(quotient, remainder, dividend, divisor));
    ASSERT_EQ(quotient.count, n);
    ASSERT_EQ(remainder.count, n);
    EXPECT_EQ(hex_of(quotient), c[3]);
    EXPECT_EQ(hex_of(remainder), c[4]);

    if (c[2] == "0") continue;
    BigNum product;
    ASSERT_TRUE(kz::bignum_multiply(product, quotient, divisor));
    ASSERT_EQ(product.count, 2 * n);
    u32 carry = 0;
    for (i32 i = 0; i < 2 * n; ++i) {
      unsigned long long t = 1ull * product.limbs[i] + (i < n ? remainder.limbs[i] : 0) + carry;
      product.limbs[i] = static_cast<u32>(t);
      carry = static_cast<u32>(t >> 32);
    }
    EXPECT_EQ(carry, 0u);
    EXPECT_EQ(hex_of(product), c[1]);
  }
}

TEST_F(BigNumTest, ModMultiplyMayOverwriteItsOperands) {
  // (m - 58)^2 mod m = 58^2 = 3364, for m = 2^64 - 59.
  BigNum a, m;
  set_value(a, 2, "ffffffffffffff8b");
  set_value(m, 2, "ffffffffffffffc5");
  ASSERT_TRUE(kz::bignum_mod_multiply(a, a, a, m));
  EXPECT_EQ(hex_of(a), "d24");
  EXPECT_FALSE(kz::bignum_mod_multiply(m, a, a, m)) << "result may not be the modulus";
}

TEST_F(BigNumTest, MismatchedSizesAndAliasesAreRefused) {
  BigNum a, b, c, q, r;
  set_value(a, 2, "1234");
  set_value(b, 3, "5678");
  set_value(c, 4, "9abc");
  EXPECT_FALSE(kz::bignum_multiply(q, a, b));
  EXPECT_FALSE(kz::bignum_multiply(a, a, a));
  EXPECT_FALSE(kz::bignum_divide(q, r, b, a)) << "dividend must have twice the divisor's limbs";
  EXPECT_FALSE(kz::bignum_divide(q, q, c, a));
  EXPECT_FALSE(kz::bignum_divide(c, r, c, a));
  EXPECT_FALSE(kz::bignum_mod_multiply(q, a, b, a));
  EXPECT_TRUE(kz::bignum_divide(q, r, c, a));
}

// A dividend above divisor * 2^(32n) breaks the precondition: the result is
// meaningless, but no step may fault (the x86 `div` would trap on a quotient
// digit above 32 bits) or read outside the numbers.
TEST_F(BigNumTest, DivisionOutsideItsPreconditionStaysInBounds) {
  BigNum dividend, divisor, q, r;
  set_value(dividend, 4, "ffffffffffffffffffffffffffffffff");
  for (const char* d : {"1", "ffffffff", "100000000", "ffffffffffffffff", "8000000000000000"}) {
    set_value(divisor, 2, d);
    EXPECT_TRUE(kz::bignum_divide(q, r, dividend, divisor)) << d;
  }
}

TEST_F(BigNumTest, RefusedAllocationsFailCleanly) {
  BigNum dividend, divisor, a, m;
  set_value(dividend, 8, "123456789abcdef0123456789abcdef0123456789abcdef");
  set_value(divisor, 4, "fedcba9876543210fedcba98765");
  set_value(a, 4, "fedcba9876543210");
  set_value(m, 4, "fedcba9876543210fedcba98765432");
  for (kz_test::AllocationFailures failing; failing.next();) {
    BigNum q, r, result;
    const bool both = failing.run([&] {
      const bool divided = kz::bignum_divide(q, r, dividend, divisor);
      const bool multiplied = kz::bignum_mod_multiply(result, a, a, m);
      return divided && multiplied;
    });
    if (!failing.hit())
      EXPECT_TRUE(both);  // no allocation was refused
    else
      EXPECT_FALSE(both) << "refused allocation " << failing.nth() << " went unnoticed";
  }
}

}  // namespace
}  // namespace kz_test
