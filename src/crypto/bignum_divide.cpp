#include "crypto/bignum.h"

#include "runtime/memory.h"

namespace kz {
namespace {

int leading_zeros(u32 x) { return x ? __builtin_clz(x) : 32; }

// 64-by-32 division whose quotient is known to fit 32 bits ((x >> 32) < v).
// On x86 one `div` instruction; without that guarantee it would trap.
u32 divide_wide(u64 x, u32 v) {
#if defined(__i386__)
  u32 quotient, remainder;
  __asm__("divl %4"
          : "=a"(quotient), "=d"(remainder)
          : "a"(static_cast<u32>(x)), "d"(static_cast<u32>(x >> 32)), "rm"(v));
  return quotient;
#else
  return static_cast<u32>(x / v);
#endif
}

// window (m + 1 limbs) -= q * d (m limbs); returns the borrow out of the top.
[[nodiscard]] bool subtract_multiple(u32* window, const u32* d, i32 m, u32 q) {
  u32 carry = 0, borrow = 0;
  for (i32 i = 0; i < m; ++i) {
    u64 product = u64{q} * d[i] + carry;
    carry = static_cast<u32>(product >> 32);
    u64 t = u64{window[i]} - static_cast<u32>(product) - borrow;
    window[i] = static_cast<u32>(t);
    borrow = static_cast<u32>(t >> 32) & 1;
  }
  u64 t = u64{window[m]} - carry - borrow;
  window[m] = static_cast<u32>(t);
  return (t >> 32) != 0;
}

// window (m + 1 limbs) += d (m limbs); returns the carry out of the top.
[[nodiscard]] bool add_back(u32* window, const u32* d, i32 m) {
  u32 carry = 0;
  for (i32 i = 0; i < m; ++i) {
    u64 t = u64{window[i]} + d[i] + carry;
    window[i] = static_cast<u32>(t);
    carry = static_cast<u32>(t >> 32);
  }
  u64 t = u64{window[m]} + carry;
  window[m] = static_cast<u32>(t);
  return (t >> 32) != 0;
}

}  // namespace

[[nodiscard]] bool bignum_divide(BigNum& quotient, BigNum& remainder, const BigNum& dividend,
                   const BigNum& divisor) {
  BigNum work;
  return bignum_divide_with(quotient, remainder, dividend, divisor, work);
}

[[nodiscard]] bool bignum_divide_with(BigNum& quotient, BigNum& remainder, const BigNum& dividend,
                        const BigNum& divisor, BigNum& work) {
  const i32 n = divisor.count;
  if (n <= 0 || n > BIGNUM_MAX_LIMBS / 2 || dividend.count != 2 * n) return false;
  const BigNum* distinct[] = {&quotient, &remainder, &dividend, &divisor, &work};
  for (int i = 0; i < 5; ++i)
    for (int j = i + 1; j < 5; ++j)
      if (distinct[i] == distinct[j]) return false;
  if (!bignum_set_limb_count(quotient, n) || !bignum_set_limb_count(remainder, n)) return false;
  bignum_zero(quotient);
  bignum_zero(remainder);

  // Effective divisor length: leading zero limbs are skipped.
  const u32* d = divisor.limbs;
  i32 m = n;
  while (m > 0 && d[m - 1] == 0) --m;
  if (m == 0) return true;

  // The partial remainder, with one zero limb below it so the limb under the
  // estimation window always exists: r[i] is w[i + 1].
  if (!bignum_set_limb_count(work, 2 * n + 1)) return false;
  u32* w = work.limbs;
  w[0] = 0;
  mem_copy(w + 1, dividend.limbs, 2 * static_cast<usize>(n) * sizeof(u32));

  // Divisor estimate: its top 32 bits after the shift s that sets the top bit.
  const int s = leading_zeros(d[m - 1]);
  const u32 below = m >= 2 ? d[m - 2] : 0;
  const u32 v = s ? (d[m - 1] << s) | (below >> (32 - s)) : d[m - 1];

  for (i32 j = n - 1; j >= 0; --j) {
    u32* window = w + 1 + j;  // r[j .. j + m]
    const u32 top = window[m], mid = window[m - 1], low = window[m - 2];
    // Shift the top of the window by s as well, unless its top bit would be
    // shifted out first; the estimate then uses a divisor shifted back as far.
    int k = s;
    u32 vk = v;
    if (leading_zeros(top) < s) {
      k = leading_zeros(top);
      vk = v >> (s - k);
    }
    u64 x = (u64{top} << 32) | mid;
    if (k) x = (x << k) | (low >> (32 - k));
    // The estimate never falls below the true digit; when the window's top 32
    // bits reach the divisor estimate, the 64-by-32 quotient would not fit
    // 32 bits (and `div` would trap): take the largest digit instead.
    u32 q = static_cast<u32>(x >> 32) >= vk ? 0xFFFFFFFFu : divide_wide(x, vk);
    if (subtract_multiple(window, d, m, q)) {
      // Too large: add the divisor back until the borrow is cancelled.
      do {
        --q;
      } while (!add_back(window, d, m));
    }
    quotient.limbs[j] = q;
  }
  mem_copy(remainder.limbs, w + 1, static_cast<usize>(n) * sizeof(u32));
  return true;
}

}  // namespace kz
