#include "crypto/bignum.h"

#include "runtime/memory.h"

namespace kz {
namespace {

int leading_zeros(u32 x) { return x ? __builtin_clz(x) : 32; }

// The 32 bits that start `shift` bits below the top of hi:lo (shift < 32).
u32 shifted(u32 hi, u32 lo, int shift) { return shift ? (hi << shift) | (lo >> (32 - shift)) : hi; }

struct WideQuotient {
  u32 quotient;
  u32 remainder;
};

// 64-by-32 division whose quotient is known to fit 32 bits ((x >> 32) < v).
// On x86 one `div` instruction; without that guarantee it would trap.
WideQuotient divide_wide(u64 x, u32 v) {
#if defined(__i386__)
  u32 quotient, remainder;
  __asm__("divl %4"
          : "=a"(quotient), "=d"(remainder)
          : "a"(static_cast<u32>(x)), "d"(static_cast<u32>(x >> 32)), "rm"(v));
  return {quotient, remainder};
#else
  return {static_cast<u32>(x / v), static_cast<u32>(x % v)};
#endif
}

// The divisor's top two limbs shifted left until the top bit is set, and that
// shift: what the quotient digits are estimated from.
struct DivisorTop {
  u32 high;
  u32 next;
  int shift;
};

DivisorTop divisor_top(const u32* d, i32 m) {
  const int s = leading_zeros(d[m - 1]);
  const u32 second = m >= 2 ? d[m - 2] : 0, third = m >= 3 ? d[m - 3] : 0;
  return {shifted(d[m - 1], second, s), shifted(second, third, s), s};
}

// Whether digit q is too large by the window's top three limbs and the
// divisor's top two (Knuth's test), given rest = u0:u1 - q * high < 2^32.
bool exceeds(u32 q, u32 rest, u32 u2, const DivisorTop& v) {
  return u64{q} * v.next > ((u64{rest} << 32) | u2);
}

// The next quotient digit of the window (m + 1 limbs, window[-1] readable),
// from its top three limbs and the divisor's top two, all shifted by the
// divisor's shift. Never below the true digit, and above it only when the
// limbs below decide (about one random digit in 2^31).
u32 estimate_digit(const u32* window, i32 m, const DivisorTop& v) {
  const u32 top = window[m], mid = window[m - 1], low = window[m - 2];
  const u32 below = m >= 2 ? window[m - 3] : 0;
  const u32 u0 = shifted(top, mid, v.shift);
  // A window above divisor * 2^32 (only from a dividend above divisor *
  // 2^(32n)) no longer fits m + 1 limbs once shifted, or has a top limb above
  // the divisor's: any digit will do, and the largest borrows nothing.
  if (leading_zeros(top) < v.shift || u0 > v.high) return 0xFFFFFFFFu;
  const u32 u1 = shifted(mid, low, v.shift), u2 = shifted(low, below, v.shift);
  u32 q, rest;
  if (u0 < v.high) {
    const WideQuotient wide = divide_wide((u64{u0} << 32) | u1, v.high);
    q = wide.quotient;
    rest = wide.remainder;
  } else {
    // Top limbs equal: the 64-by-32 quotient would not fit 32 bits (and `div`
    // would trap). The largest digit leaves u1 + high, and when that reaches
    // 2^32 the test below cannot find the digit too large.
    q = 0xFFFFFFFFu;
    rest = u1 + v.high;
    if (rest < v.high) return q;
  }
  // Knuth's test corrects about a third of the digits once (without a branch
  // to mispredict) and a few twice; a rest that reached 2^32 ends it.
  const bool over = exceeds(q, rest, u2, v);
  q -= over;
  const u32 raised = rest + (over ? v.high : 0);
  q -= (raised >= rest) & exceeds(q, raised, u2, v);
  return q;
}

// window (m + 1 limbs) -= q * d (m limbs).
[[nodiscard]] Borrow subtract_multiple(u32* window, const u32* d, i32 m, u32 q) {
  const u32 carry = bignum_multiply_subtract(window, d, m, q);
  const u32 top = window[m];
  window[m] = top - carry;
  return top < carry ? Borrow::OUT : Borrow::NONE;
}

// window (m + 1 limbs) += d (m limbs).
[[nodiscard]] Carry add_back(u32* window, const u32* d, i32 m) {
  if (bignum_add(window, d, m) == Carry::NONE) return Carry::NONE;
  return ++window[m] == 0 ? Carry::OUT : Carry::NONE;
}

}  // namespace

bool bignum_divide(BigNum& quotient, BigNum& remainder, const BigNum& dividend,
                   const BigNum& divisor) {
  BigNum work;
  return bignum_divide_with(quotient, remainder, dividend, divisor, work);
}

bool bignum_divide_with(BigNum& quotient, BigNum& remainder, const BigNum& dividend,
                        const BigNum& divisor, BigNum& work) {
  const i32 n = divisor.count;
  if (n <= 0 || n > BIGNUM_MAX_LIMBS / 2 || dividend.count != 2 * n) return false;
  const BigNum* distinct[] = {&quotient, &remainder, &dividend, &divisor, &work};
  for (int i = 0; i < 5; ++i)
    for (int j = i + 1; j < 5; ++j)
      if (distinct[i] == distinct[j]) return false;
  if (!bignum_set_limb_count(quotient, n) || !bignum_set_limb_count(remainder, n)) return false;

  // Effective divisor length: leading zero limbs are skipped.
  const u32* d = divisor.limbs;
  i32 m = n;
  while (m > 0 && d[m - 1] == 0) --m;
  if (m == 0) {
    bignum_zero(quotient);
    bignum_zero(remainder);
    return true;
  }

  // The partial remainder, with one zero limb below it so the limb under the
  // estimation window always exists: r[i] is w[i + 1].
  if (!bignum_set_limb_count(work, 2 * n + 1)) return false;
  u32* w = work.limbs;
  w[0] = 0;
  mem_copy(w + 1, dividend.limbs, 2 * static_cast<usize>(n) * sizeof(u32));

  const DivisorTop v = divisor_top(d, m);
  for (i32 j = n - 1; j >= 0; --j) {
    u32* window = w + 1 + j;  // r[j .. j + m]
    u32 q = estimate_digit(window, m, v);
    if (subtract_multiple(window, d, m, q) == Borrow::OUT) {
      // Too large: add the divisor back until the borrow is cancelled.
      do {
        --q;
      } while (add_back(window, d, m) == Carry::NONE);
    }
    quotient.limbs[j] = q;
  }
  mem_copy(remainder.limbs, w + 1, static_cast<usize>(n) * sizeof(u32));
  return true;
}

}  // namespace kz
