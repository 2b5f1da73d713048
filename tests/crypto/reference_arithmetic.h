#pragma once
// The public operation's arithmetic as the loader did it before it was tuned,
// kept as the reference the tuned code must match bit for bit: row-by-row
// products, long division whose digits come from the divisor's top 32 bits
// alone, and 32 squarings for every exponent limb up to the highest non-zero
// one. Numbers are limb vectors, least significant limb first.

#include <cstdint>
#include <vector>

namespace kz_test {

using Limbs = std::vector<std::uint32_t>;

// a * b, a.size() + b.size() limbs (a and b of equal size).
Limbs reference_multiply(const Limbs& a, const Limbs& b);

// dividend (2n limbs) by divisor (n limbs): n-limb quotient and remainder,
// both zero for a zero divisor. Meaningful when dividend < divisor * 2^(32n).
void reference_divide(const Limbs& dividend, const Limbs& divisor, Limbs& quotient,
                      Limbs& remainder);

// base^exponent mod modulus; base, exponent and modulus of n limbs each,
// base below the modulus. n limbs.
Limbs reference_mod_exp(const Limbs& base, const Limbs& exponent, const Limbs& modulus);

}  // namespace kz_test
