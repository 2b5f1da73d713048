#pragma once
// Loops over arrays of 32-bit limbs (least significant first) that the
// big-number operations are made of. They carry the RSA public operation's
// time: none allocates, and each is written so that the i386 and the x86-64
// compilers keep its carries in registers.

#include "bridge/types.h"

namespace kz {

// Whether a subtraction took more than its operands' limbs held.
enum class Borrow : u32 { NONE = 0, OUT = 1 };
// Whether an addition overflowed its operands' limbs.
enum class Carry : u32 { NONE = 0, OUT = 1 };

// a = a - b over `count` limbs.
[[nodiscard]] Borrow bignum_subtract(u32* a, const u32* b, i32 count);
// a = a + b over `count` limbs.
[[nodiscard]] Carry bignum_add(u32* a, const u32* b, i32 count);
// dst (count + 1 limbs) = src (count limbs) * w; returns the top limb.
[[nodiscard]] u32 bignum_multiply_word(const u32* src, u32 w, u32* dst, i32 count);
// r = r - d * q over `count` limbs; returns the limb still to be taken from
// the limb above them (it includes the borrow).
[[nodiscard]] u32 bignum_multiply_subtract(u32* r, const u32* d, i32 count, u32 q);

// r (2n limbs) = a * b (n limbs each), one result limb at a time: each limb
// gathers its n-or-fewer limb products before it is written.
void bignum_multiply_columns(u32* r, const u32* a, const u32* b, i32 n);
// r (2n limbs) = a * a (n limbs): a[i] a[j] for i < j once, doubled, plus the
// squares a[i]^2 - about half the limb products of a * b.
void bignum_square_columns(u32* r, const u32* a, i32 n);

}  // namespace kz
