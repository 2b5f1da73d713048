#pragma once
// Unsigned integers of a fixed number of 32-bit limbs, least significant limb
// first, with the few operations the RSA public operation needs. Limbs come
// from the host; every operation reports allocation failure or mismatched
// sizes as false.

#include "bridge/types.h"
#include "crypto/bignum_limbs.h"

namespace kz {

class BigNum {
 public:
  BigNum() = default;
  ~BigNum();
  BigNum(const BigNum&) = delete;
  BigNum& operator=(const BigNum&) = delete;

  u32* limbs = nullptr;  // null when count is 0
  i32 count = 0;
};

// The largest limb count a BigNum takes (keeps byte sizes inside 32 bits).
constexpr i32 BIGNUM_MAX_LIMBS = 0x1FFFFFFF;

// Gives n fresh limbs (contents undefined) unless the count already is n.
[[nodiscard]] bool bignum_set_limb_count(BigNum& x, i32 n);
// Limbs for a number of `bits` bits.
[[nodiscard]] bool bignum_set_bit_size(BigNum& x, i32 bits);
void bignum_zero(BigNum& x);
[[nodiscard]] bool bignum_copy(BigNum& dst, const BigNum& src);
// The big-endian bytes become the value; the count grows (fresh limbs) when
// it is too small for them. Fails for null bytes or length 0.
[[nodiscard]] bool bignum_load(BigNum& x, const u8* bytes, i32 length);
// Writes the value as count * 4 big-endian bytes.
void bignum_store(const BigNum& x, u8* out);
// -1, 0 or 1; numbers of different counts compare by value.
int bignum_compare(const BigNum& a, const BigNum& b);

// result (2n limbs) = a * b; a and b must both have n limbs, and result must be
// a third object.
[[nodiscard]] bool bignum_multiply(BigNum& result, const BigNum& a, const BigNum& b);
// result (2n limbs) = a * a (n limbs), with about half the limb products of
// bignum_multiply; result must be another object.
[[nodiscard]] bool bignum_square(BigNum& result, const BigNum& a);
// Schoolbook long division: dividend has 2n limbs, divisor n; quotient and
// remainder get n limbs. Correct when dividend < divisor * 2^(32n) (true for
// any product of two numbers below the divisor). A zero divisor gives zero
// quotient and remainder. Outputs must be distinct from the inputs.
[[nodiscard]] bool bignum_divide(BigNum& quotient, BigNum& remainder, const BigNum& dividend,
                                 const BigNum& divisor);
// result = a * b mod m, all of n limbs; result may be a or b but not m. When
// a and b are the same object the product is a square.
[[nodiscard]] bool bignum_mod_multiply(BigNum& result, const BigNum& a, const BigNum& b,
                                       const BigNum& m);

// Working storage of bignum_mod_multiply, kept across calls so that an
// exponentiation allocates once instead of for every product.
struct BigNumScratch {
  BigNum product;   // 2n limbs
  BigNum quotient;  // n limbs
  BigNum division;  // the division's partial remainder, 2n + 1 limbs
};
[[nodiscard]] bool bignum_mod_multiply_with(BigNum& result, const BigNum& a, const BigNum& b,
                                            const BigNum& m, BigNumScratch& scratch);
// bignum_divide with its partial remainder in `work` (resized as needed).
[[nodiscard]] bool bignum_divide_with(BigNum& quotient, BigNum& remainder, const BigNum& dividend,
                                      const BigNum& divisor, BigNum& work);

}  // namespace kz
