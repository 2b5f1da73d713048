/*
 * Computes base^exponent mod modulus by schoolbook steps: a product is built row by row into twice
 * the limbs, then reduced by a long division that finds one 32-bit quotient digit per step. The
 * exponentiation goes from the lowest exponent bit up and keeps both the running result and the
 * repeated square reduced, so each product stays in the range the division can handle. All working
 * numbers are local to a call.
 */
#include "tests/crypto/reference_arithmetic.h"

namespace kz_test {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// __builtin_clz is undefined for 0, and a window's top limb can be 0.
int leading_zeros(u32 x) { return x ? __builtin_clz(x) : 32; }

// window (m + 1 limbs) -= q * d (m limbs); true when it borrowed.
bool subtract_multiple(u32* window, const u32* d, int m, u32 q) {
  u32 carry = 0, borrow = 0;
  for (int i = 0; i < m; ++i) {
    u64 product = u64{q} * d[i] + carry;
    carry = static_cast<u32>(product >> 32);
    // A negative difference wraps in 64 bits and sets bit 32, which becomes the next limb's
    // borrow.
    u64 t = u64{window[i]} - static_cast<u32>(product) - borrow;
    window[i] = static_cast<u32>(t);
    borrow = static_cast<u32>(t >> 32) & 1;
  }
  u64 t = u64{window[m]} - carry - borrow;
  window[m] = static_cast<u32>(t);
  return (t >> 32) != 0;
}

// window (m + 1 limbs) += d (m limbs); true when it carried out of the top.
bool add_back(u32* window, const u32* d, int m) {
  u32 carry = 0;
  for (int i = 0; i < m; ++i) {
    u64 t = u64{window[i]} + d[i] + carry;
    window[i] = static_cast<u32>(t);
    carry = static_cast<u32>(t >> 32);
  }
  u64 t = u64{window[m]} + carry;
  window[m] = static_cast<u32>(t);
  return (t >> 32) != 0;
}

Limbs mod_multiply(const Limbs& a, const Limbs& b, const Limbs& m) {
  Limbs quotient, remainder;
  reference_divide(reference_multiply(a, b), m, quotient, remainder);
  return remainder;
}

}  // namespace

Limbs reference_multiply(const Limbs& a, const Limbs& b) {
  const int n = static_cast<int>(a.size());
  Limbs r(2 * a.size(), 0);
  for (int i = 0; i < n; ++i) {
    u32 w = b[i];
    if (w == 0) continue;
    u32 carry = 0;
    for (int j = 0; j < n; ++j) {
      // Cannot overflow: (2^32 - 1)^2 + 2 * (2^32 - 1) is exactly 2^64 - 1.
      u64 t = u64{a[j]} * w + r[i + j] + carry;
      r[i + j] = static_cast<u32>(t);
      carry = static_cast<u32>(t >> 32);
    }
    r[i + n] = carry;
  }
  return r;
}

void reference_divide(const Limbs& dividend, const Limbs& divisor, Limbs& quotient,
                      Limbs& remainder) {
  const int n = static_cast<int>(divisor.size());
  quotient.assign(n, 0);
  remainder.assign(n, 0);
  const u32* d = divisor.data();
  int m = n;
  while (m > 0 && d[m - 1] == 0) --m;
  if (m == 0) return;

  // The partial remainder with one zero limb below it: r[i] is w[i + 1].
  Limbs work(2 * n + 1, 0);
  u32* w = work.data();
  for (int i = 0; i < 2 * n; ++i) w[i + 1] = dividend[i];

  const int s = leading_zeros(d[m - 1]);
  const u32 below = m >= 2 ? d[m - 2] : 0;
  const u32 v = s ? (d[m - 1] << s) | (below >> (32 - s)) : d[m - 1];
  for (int j = n - 1; j >= 0; --j) {
    u32* window = w + 1 + j;
    const u32 top = window[m], mid = window[m - 1], low = window[m - 2];
    int k = s;
    u32 vk = v;
    // Not reached while the window is below divisor * 2^32. For a larger top limb, the shorter
    // shift keeps its high bits from being lost.
    if (leading_zeros(top) < s) {
      k = leading_zeros(top);
      vk = v >> (s - k);
    }
    u64 x = (u64{top} << 32) | mid;
    if (k) x = (x << k) | (low >> (32 - k));
    // vk is rounded down, so the digit may come out too large but not too small. For 0x200000001 /
    // 3, s is 30, vk is 0xC0000000 and q is 0xAAAAAAAB.
    u32 q = static_cast<u32>(x >> 32) >= vk ? 0xFFFFFFFFu : static_cast<u32>(x / vk);
    if (subtract_multiple(window, d, m, q)) {
      // Each divisor added back lowers the digit by one; the carry out of the top shows that the
      // window is no longer negative.
      do {
        --q;
      } while (!add_back(window, d, m));
    }
    quotient[j] = q;
  }
  for (int i = 0; i < n; ++i) remainder[i] = w[i + 1];
}

Limbs reference_mod_exp(const Limbs& base, const Limbs& exponent, const Limbs& modulus) {
  Limbs result(modulus.size(), 0), b = base;
  result[0] = 1;
  int top = static_cast<int>(exponent.size()) - 1;
  while (top >= 0 && exponent[top] == 0) --top;
  for (int i = 0; i <= top; ++i) {
    for (int bit = 0; bit < 32; ++bit) {
      if ((exponent[i] >> bit) & 1) result = mod_multiply(result, b, modulus);
      b = mod_multiply(b, b, modulus);
    }
  }
  return result;
}

}  // namespace kz_test
