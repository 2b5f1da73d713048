/*
 * Sizes, converts, compares and multiplies numbers held as 32-bit limbs. Storage is obtained and
 * replaced through bignum_set_limb_count, which keeps limbs null whenever count is 0. A modular
 * product is built at 2n limbs in scratch storage, then long division leaves its n-limb remainder
 * in the result.
 */
#include "crypto/bignum.h"

#include "bridge/host_memory.h"
#include "runtime/memory.h"

namespace kz {
namespace {

// The 2n limbs of a product of two n-limb numbers.
[[nodiscard]] bool set_product_size(BigNum& result, i32 n) {
  // Testing n against half the maximum first keeps 2 * n from overflowing i32.
  return n <= BIGNUM_MAX_LIMBS / 2 && bignum_set_limb_count(result, 2 * n);
}

}  // namespace

BigNum::~BigNum() { host_free(limbs); }

bool bignum_set_limb_count(BigNum& x, i32 n) {
  if (n < 0 || n > BIGNUM_MAX_LIMBS) return false;
  if (x.count == n) return true;
  // The old limbs go before the new ones are requested, so a failed allocation leaves x empty and
  // its former value lost.
  host_free(x.limbs);
  x.limbs = nullptr;
  x.count = 0;
  if (n == 0) return true;
  x.limbs = static_cast<u32*>(host_alloc(static_cast<usize>(n) * sizeof(u32)));
  if (!x.limbs) return false;
  x.count = n;
  return true;
}

bool bignum_set_bit_size(BigNum& x, i32 bits) {
  if (bits < 0) return false;
  // Rounds up without adding to bits, which could overflow near the i32 maximum: 33 bits give 1 +
  // 1 = 2 limbs.
  return bignum_set_limb_count(x, bits / 32 + (bits % 32 != 0));
}

void bignum_zero(BigNum& x) { mem_fill(x.limbs, 0, static_cast<usize>(x.count) * sizeof(u32)); }

bool bignum_copy(BigNum& dst, const BigNum& src) {
  if (&dst == &src) return true;
  if (!bignum_set_limb_count(dst, src.count)) return false;
  mem_copy(dst.limbs, src.limbs, static_cast<usize>(src.count) * sizeof(u32));
  return true;
}

bool bignum_load(BigNum& x, const u8* bytes, i32 length) {
  if (!bytes || length <= 0) return false;
  i32 needed = (length - 1) / 4 + 1;
  if (x.count < needed && !bignum_set_limb_count(x, needed)) return false;
  // Clearing comes first because the loop ORs bytes in; it also zeroes high limbs when x is wider
  // than the input.
  bignum_zero(x);
  // Byte i from the end is bits 8i..8i+7 of the value.
  for (i32 i = 0; i < length; ++i) {
    u32 byte = bytes[length - 1 - i];
    // Bytes 01 02 03 04 05 need (5 - 1) / 4 + 1 = 2 limbs: limb 0 becomes 0x02030405 and limb 1
    // becomes 1.
    x.limbs[i / 4] |= byte << (8 * (i % 4));
  }
  return true;
}

void bignum_store(const BigNum& x, u8* out) {
  for (i32 i = 0; i < x.count; ++i) {
    u32 limb = x.limbs[x.count - 1 - i];
    out[4 * i] = static_cast<u8>(limb >> 24);
    out[4 * i + 1] = static_cast<u8>(limb >> 16);
    out[4 * i + 2] = static_cast<u8>(limb >> 8);
    out[4 * i + 3] = static_cast<u8>(limb);
  }
}

int bignum_compare(const BigNum& a, const BigNum& b) {
  i32 top = a.count > b.count ? a.count : b.count;
  for (i32 i = top - 1; i >= 0; --i) {
    // A limb past the shorter number's end reads as 0.
    u32 x = i < a.count ? a.limbs[i] : 0;
    u32 y = i < b.count ? b.limbs[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool bignum_multiply(BigNum& result, const BigNum& a, const BigNum& b) {
  const i32 n = a.count;
  // Resizing an aliased result would free the operand's limbs before they are read.
  if (b.count != n || &result == &a || &result == &b) return false;
  if (!set_product_size(result, n)) return false;
  bignum_multiply_columns(result.limbs, a.limbs, b.limbs, n);
  return true;
}

bool bignum_square(BigNum& result, const BigNum& a) {
  const i32 n = a.count;
  if (&result == &a || !set_product_size(result, n)) return false;
  bignum_square_columns(result.limbs, a.limbs, n);
  return true;
}

bool bignum_mod_multiply(BigNum& result, const BigNum& a, const BigNum& b, const BigNum& m) {
  BigNumScratch scratch;
  return bignum_mod_multiply_with(result, a, b, m, scratch);
}

bool bignum_mod_multiply_with(BigNum& result, const BigNum& a, const BigNum& b, const BigNum& m,
                              BigNumScratch& scratch) {
  i32 n = m.count;
  if (a.count != n || b.count != n || &result == &m) return false;
  // Squaring is chosen by object identity; equal values in two objects take the general product.
  const bool multiplied =
      &a == &b ? bignum_square(scratch.product, a) : bignum_multiply(scratch.product, a, b);
  if (!multiplied) return false;
  // a and b are no longer read, so the remainder may overwrite either.
  return bignum_divide_with(scratch.quotient, result, scratch.product, m, scratch.division);
}

}  // namespace kz
