#include "crypto/bignum_limbs.h"

namespace kz {
namespace {

// The sum of one result column, 64 bits and the carries out of them. A
// column of n-limb operands adds at most 2n numbers below 2^64, and n is below
// 2^28, so the carries stay below 2^32.
struct ColumnSum {
  u64 low = 0;
  u32 high = 0;

  // i386: add, adc, adc $0 - the carry goes straight into `high`.
  void add(u64 x) {
    low += x;
    high += low < x;
  }
  void add(const ColumnSum& x) {
    add(x.low);
    high += x.high;
  }
  void double_it() {
    high = (high << 1) | static_cast<u32>(low >> 63);
    low <<= 1;
  }
  // The column's limb; the rest carries into the next column.
  u32 shift_out() {
    const u32 limb = static_cast<u32>(low);
    low = (low >> 32) | (u64{high} << 32);
    high = 0;
    return limb;
  }
};

// sum += a[0] b[0] + a[1] b[-1] + ... (`count` products; a runs up, b down).
inline void add_products(ColumnSum& sum, const u32* a, const u32* b, i32 count) {
#pragma GCC unroll 4
  for (i32 i = 0; i < count; ++i) sum.add(u64{a[i]} * b[-i]);
}

}  // namespace

Borrow bignum_subtract(u32* a, const u32* b, i32 count) {
  u32 borrow = 0;
  for (i32 i = 0; i < count; ++i) {
    const u64 t = u64{a[i]} - b[i] - borrow;
    a[i] = static_cast<u32>(t);
    borrow = static_cast<u32>(t >> 32) & 1;
  }
  return borrow ? Borrow::OUT : Borrow::NONE;
}

Carry bignum_add(u32* a, const u32* b, i32 count) {
  u32 carry = 0;
  for (i32 i = 0; i < count; ++i) {
    const u64 t = u64{a[i]} + b[i] + carry;
    a[i] = static_cast<u32>(t);
    carry = static_cast<u32>(t >> 32);
  }
  return carry ? Carry::OUT : Carry::NONE;
}

u32 bignum_multiply_word(const u32* src, u32 w, u32* dst, i32 count) {
  u32 carry = 0;
  for (i32 i = 0; i < count; ++i) {
    const u64 t = u64{src[i]} * w + carry;
    dst[i] = static_cast<u32>(t);
    carry = static_cast<u32>(t >> 32);
  }
  dst[count] = carry;
  return carry;
}

// The division's inner loop, written twice: the form that is fast with 64-bit
// registers needs register pairs and spills on i386, and the i386 form makes
// a chain of four dependent instructions per limb on x86-64. What is taken
// from the limb above stays below 2^32: a product's high limb is 2^32 - 1
// only when its low limb is 0, which cannot borrow.
#if UINTPTR_MAX > 0xFFFFFFFFu
u32 bignum_multiply_subtract(u32* r, const u32* d, i32 count, u32 q) {
  // The borrows ride in the high half of a signed running sum (0, -1 or -2),
  // so each limb waits only for one shift and one add of the previous one.
  i64 sum = 0;
  u32 previous_high = 0;
#pragma GCC unroll 4
  for (i32 i = 0; i < count; ++i) {
    const u64 product = u64{d[i]} * q;
    sum = i64{r[i]} - static_cast<u32>(product) - previous_high + (sum >> 32);
    r[i] = static_cast<u32>(sum);
    previous_high = static_cast<u32>(product >> 32);
  }
  return previous_high - static_cast<u32>(sum >> 32);
}
#else
u32 bignum_multiply_subtract(u32* r, const u32* d, i32 count, u32 q) {
  u32 carry = 0;
#pragma GCC unroll 4
  for (i32 i = 0; i < count; ++i) {
    const u64 product = u64{d[i]} * q + carry;
    u32 limb = r[i];
    // The borrow flag goes straight into the next carry (sub, adc $0).
    const bool borrow = __builtin_sub_overflow(limb, static_cast<u32>(product), &limb);
    r[i] = limb;
    carry = static_cast<u32>(product >> 32) + borrow;
  }
  return carry;
}
#endif

void bignum_multiply_columns(u32* r, const u32* a, const u32* b, i32 n) {
  if (n <= 0) return;
  ColumnSum sum;
  for (i32 k = 0; k < 2 * n - 1; ++k) {
    // Column k: a[i] b[k - i] for every i that keeps both indices below n.
    const i32 first = k < n ? 0 : k - n + 1;
    const i32 last = k < n ? k : n - 1;
    add_products(sum, a + first, b + (k - first), last - first + 1);
    r[k] = sum.shift_out();
  }
  r[2 * n - 1] = static_cast<u32>(sum.low);
}

void bignum_square_columns(u32* r, const u32* a, i32 n) {
  if (n <= 0) return;
  ColumnSum sum;
  for (i32 k = 0; k < 2 * n - 1; ++k) {
    // Column k: a[i] a[k - i] for i < k - i, twice; and a[k/2]^2 when k is even.
    const i32 first = k < n ? 0 : k - n + 1;
    ColumnSum column;
    add_products(column, a + first, a + (k - first), (k + 1) / 2 - first);
    column.double_it();
    if (k % 2 == 0) column.add(u64{a[k / 2]} * a[k / 2]);
    sum.add(column);
    r[k] = sum.shift_out();
  }
  r[2 * n - 1] = static_cast<u32>(sum.low);
}

}  // namespace kz
