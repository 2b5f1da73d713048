#include "crypto/bignum.h"

#include "entry/bridge/host_memory.h"
#include "runtime/memory.h"

namespace kz {

BigNum::~BigNum() { host_free(limbs); }

[[nodiscard]] bool bignum_set_limb_count(BigNum& x, i32 n) {
  if (n < 0 || n > BIGNUM_MAX_LIMBS) return false;
  if (x.count == n) return true;
  host_free(x.limbs);
  x.limbs = nullptr;
  x.count = 0;
  if (n == 0) return true;
  x.limbs = static_cast<u32*>(host_alloc(static_cast<usize>(n) * sizeof(u32)));
  if (!x.limbs) return false;
  x.count = n;
  return true;
}

[[nodiscard]] bool bignum_set_bit_size(BigNum& x, i32 bits) {
  if (bits < 0) return false;
  return bignum_set_limb_count(x, bits / 32 + (bits % 32 != 0));
}

void bignum_zero(BigNum& x) { mem_fill(x.limbs, 0, static_cast<usize>(x.count) * sizeof(u32)); }

[[nodiscard]] bool bignum_copy(BigNum& dst, const BigNum& src) {
  if (&dst == &src) return true;
  if (!bignum_set_limb_count(dst, src.count)) return false;
  mem_copy(dst.limbs, src.limbs, static_cast<usize>(src.count) * sizeof(u32));
  return true;
}

[[nodiscard]] bool bignum_load(BigNum& x, const u8* bytes, i32 length) {
  if (!bytes || length <= 0) return false;
  i32 needed = (length - 1) / 4 + 1;
  if (x.count < needed && !bignum_set_limb_count(x, needed)) return false;
  bignum_zero(x);
  // Byte i from the end is bits 8i..8i+7 of the value.
  for (i32 i = 0; i < length; ++i) {
    u32 byte = bytes[length - 1 - i];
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
    u32 x = i < a.count ? a.limbs[i] : 0;
    u32 y = i < b.count ? b.limbs[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

[[nodiscard]] bool bignum_is_zero(const BigNum& x) {
  for (i32 i = 0; i < x.count; ++i)
    if (x.limbs[i] != 0) return false;
  return true;
}

[[nodiscard]] bool bignum_subtract(u32* a, const u32* b, i32 count) {
  u32 borrow = 0;
  for (i32 i = 0; i < count; ++i) {
    u64 t = u64{a[i]} - b[i] - borrow;
    a[i] = static_cast<u32>(t);
    borrow = static_cast<u32>(t >> 32) & 1;
  }
  return borrow != 0;
}

u32 bignum_multiply_word(const u32* src, u32 w, u32* dst, i32 count) {
  u32 carry = 0;
  for (i32 i = 0; i < count; ++i) {
    u64 t = u64{src[i]} * w + carry;
    dst[i] = static_cast<u32>(t);
    carry = static_cast<u32>(t >> 32);
  }
  dst[count] = carry;
  return carry;
}

[[nodiscard]] bool bignum_multiply(BigNum& result, const BigNum& a, const BigNum& b) {
  i32 n = a.count;
  if (b.count != n || &result == &a || &result == &b) return false;
  if (n > BIGNUM_MAX_LIMBS / 2 || !bignum_set_limb_count(result, 2 * n)) return false;
  bignum_zero(result);
  u32* r = result.limbs;
  for (i32 i = 0; i < n; ++i) {
    u32 w = b.limbs[i];
    if (w == 0) continue;
    // a * w added into r[i, i + n]; r[i + n] is still zero here.
    u32 carry = 0;
    for (i32 j = 0; j < n; ++j) {
      u64 t = u64{a.limbs[j]} * w + r[i + j] + carry;
      r[i + j] = static_cast<u32>(t);
      carry = static_cast<u32>(t >> 32);
    }
    r[i + n] = carry;
  }
  return true;
}

[[nodiscard]] bool bignum_mod_multiply(BigNum& result, const BigNum& a, const BigNum& b, const BigNum& m) {
  BigNumScratch scratch;
  return bignum_mod_multiply_with(result, a, b, m, scratch);
}

[[nodiscard]] bool bignum_mod_multiply_with(BigNum& result, const BigNum& a, const BigNum& b, const BigNum& m,
                              BigNumScratch& scratch) {
  i32 n = m.count;
  if (a.count != n || b.count != n || &result == &m) return false;
  if (!bignum_multiply(scratch.product, a, b)) return false;
  // a and b are no longer read, so the remainder may overwrite either.
  return bignum_divide_with(scratch.quotient, result, scratch.product, m, scratch.division);
}

}  // namespace kz
