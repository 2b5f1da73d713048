#pragma once
// Numbers as limb vectors (least significant limb first) for the arithmetic
// comparisons: made from a fixed seed so that a failure reproduces, and moved
// into BigNums, big-endian bytes and keys.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/bignum.h"
#include "crypto/rsa_public_key.h"
#include "tests/crypto/reference_arithmetic.h"
#include "tests/crypto/rsa_test_support.h"

namespace kz_test {

// Deterministic limbs (splitmix64).
class LimbSource {
 public:
  explicit LimbSource(std::uint64_t seed) : state_(seed) {}

  std::uint32_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
  }

  Limbs number(std::size_t limbs) {
    Limbs x(limbs);
    for (auto& limb : x) limb = next();
    return x;
  }

  // Exactly `bits` bits (the top one set), in (bits + 31) / 32 limbs.
  Limbs number_of_bits(int bits) {
    Limbs x = number((bits + 31) / 32);
    const int top_bits = bits % 32 ? bits % 32 : 32;
    x.back() &= top_bits == 32 ? 0xFFFFFFFFu : (1u << top_bits) - 1;
    x.back() |= 1u << (top_bits - 1);
    return x;
  }

  // Uniform below n (not zero).
  Limbs below(const Limbs& n) {
    int top = static_cast<int>(n.size()) - 1;
    while (top > 0 && n[top] == 0) --top;
    const int shift = __builtin_clz(n[top]);
    for (;;) {
      Limbs x = number(n.size());
      for (std::size_t i = top + 1; i < x.size(); ++i) x[i] = 0;
      x[top] &= 0xFFFFFFFFu >> shift;
      if (compare(x, n) < 0) return x;
    }
  }

  static int compare(const Limbs& a, const Limbs& b) {
    for (std::size_t i = a.size(); i-- > 0;)
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
  }

 private:
  std::uint64_t state_;
};

inline Limbs limbs_of(const kz::BigNum& x) { return Limbs(x.limbs, x.limbs + x.count); }

inline void set_bignum(kz::BigNum& x, const Limbs& value) {
  ASSERT_TRUE(kz::bignum_set_limb_count(x, static_cast<kz::i32>(value.size())));
  for (std::size_t i = 0; i < value.size(); ++i) x.limbs[i] = value[i];
}

// size() * 4 big-endian bytes.
inline Bytes bytes_of(const Limbs& x) {
  Bytes out;
  for (std::size_t i = x.size(); i-- > 0;)
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(x[i] >> shift));
  return out;
}

// Lower-case hex with leading zeros, for messages.
inline std::string hex_of(const Limbs& x) { return to_hex(bytes_of(x)); }

// A loaded key of `bits` bits: modulus as given, exponent in one limb.
inline kz::SharedRef<kz::RsaPublicKey> key_of(int bits, const Limbs& modulus,
                                              std::uint32_t exponent) {
  auto key = kz::make_rsa_public_key();
  EXPECT_TRUE(key);
  if (!key) return key;
  kz::RsaKeyMaterial material;
  material.modulus = view_of(bytes_of(modulus));
  material.exponent = view_of(bytes_of(Limbs{exponent}));
  EXPECT_TRUE(key->set_key_size(bits)) << bits;
  EXPECT_TRUE(key->load_key(material)) << bits;
  return key;
}

// The key's exponent as a limb vector of the modulus's size.
inline Limbs exponent_limbs(std::uint32_t exponent, std::size_t limbs) {
  Limbs e(limbs, 0);
  e[0] = exponent;
  return e;
}

// n - 1.
inline Limbs minus_one(Limbs n) {
  for (auto& limb : n)
    if (limb-- != 0) break;
  return n;
}

// The inputs at the edges of a modulus's range: 0, 1, 2 and n - 1.
inline std::vector<Limbs> edge_inputs(const Limbs& modulus) {
  std::vector<Limbs> inputs(3, Limbs(modulus.size(), 0));
  inputs[1][0] = 1;
  inputs[2][0] = 2;
  inputs.push_back(minus_one(modulus));
  return inputs;
}

// input^exponent mod modulus by the public operation of a key of `bits` bits:
// its output bytes, none when it fails.
inline Bytes public_operation(int bits, const Limbs& modulus, std::uint32_t exponent,
                              const Limbs& input) {
  auto key = key_of(bits, modulus, exponent);
  kz::ByteView out;
  if (!key || !key->public_operation(view_of(bytes_of(input)), out)) {
    ADD_FAILURE() << "public operation failed";
    return {};
  }
  return kz_test::bytes_of(out);
}

}  // namespace kz_test
