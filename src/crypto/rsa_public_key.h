#pragma once
// RSA public keys and the public operation s^e mod n.

#include "bridge/types.h"
#include "crypto/bignum.h"
#include "runtime/byte_view.h"
#include "runtime/shared_ref.h"

namespace kz {

// Key sizes accepted, in bits (a multiple of 8 between these).
constexpr i32 RSA_MIN_KEY_BITS = 384;
constexpr i32 RSA_MAX_KEY_BITS = 16384;
// Longest public exponent accepted, in octets without leading zeros: real
// keys use 3 or 65537, and a long exponent only buys an attacker kernel time.
constexpr i32 RSA_MAX_EXPONENT_OCTETS = 4;

// Unsigned big-endian integers as a certificate carries them.
struct RsaKeyMaterial {
  ByteView modulus;
  ByteView exponent;
};

class RsaPublicKey final {
 public:
  // Whether a modulus of `bits` bits is accepted.
  [[nodiscard]] bool is_valid_key_size(i32 bits) const;
  // The size set last (0 before any); set_key_size keeps it when it refuses.
  i32 key_bits() const { return key_bits_; }
  // output = input ^ exponent mod modulus, as (key_bits + 31) / 32 * 4
  // big-endian bytes. Fails unless the key is loaded, the input is not empty,
  // fits the key's limbs and is below the modulus.
  [[nodiscard]] bool public_operation(const ByteView& input, ByteView& output) const;
  // Fills modulus and exponent; the size must have been set first.
  [[nodiscard]] bool load_key(const RsaKeyMaterial& material);
  // Prepares the key for a modulus of `bits` bits; unloads it.
  [[nodiscard]] bool set_key_size(i32 bits);

  [[nodiscard]] bool loaded() const { return loaded_ != 0; }
  // The modulus's length in bits, leading zero bits not counted; 0 unloaded.
  [[nodiscard]] i32 modulus_bits() const;
  // What one public operation costs, in limb products: each modular
  // multiplication takes about twice the square of the limb count (product
  // and reduction), and the exponent's bits say how many there are.
  [[nodiscard]] u64 operation_cost() const;

 private:
  [[nodiscard]] bool exponentiate(const BigNum& base, BigNum& result) const;

  i32 key_bits_ = 0;
  u8 loaded_ = 0;
  BigNum modulus_;
  BigNum exponent_;
};

// A new, empty key (size 0, not loaded); empty when the host refuses memory.
[[nodiscard]] SharedRef<RsaPublicKey> make_rsa_public_key();

}  // namespace kz
