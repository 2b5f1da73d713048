#include "crypto/rsa_public_key.h"

#include "runtime/memory.h"

namespace kz {
namespace {

// Octets of a big-endian integer after its leading zeros.
i32 significant_octets(const ByteView& v) {
  const u8* p = v.data();
  i32 n = v.length();
  while (n > 0 && *p == 0) {
    ++p;
    --n;
  }
  return n;
}

}  // namespace

[[nodiscard]] SharedRef<RsaPublicKey> make_rsa_public_key() { return make_shared<RsaPublicKey>(); }

bool RsaPublicKey::is_valid_key_size(i32 bits) const {
  return bits >= RSA_MIN_KEY_BITS && bits <= RSA_MAX_KEY_BITS && bits % 8 == 0;
}

bool RsaPublicKey::set_key_size(i32 bits) {
  loaded_ = 0;
  if (!set_key_bits(bits)) return false;
  return bignum_set_bit_size(modulus_, bits) && bignum_set_bit_size(exponent_, bits);
}

bool RsaPublicKey::load_key(const RsaKeyMaterial& material) {
  if (!set_key_size(key_bits())) return false;
  const ByteView& e = material.exponent;
  const ByteView& n = material.modulus;
  if (!e.data() || e.empty() || !n.data() || n.empty()) return false;
  if (significant_octets(e) > RSA_MAX_EXPONENT_OCTETS) return false;
  if (!bignum_load(exponent_, e.data(), e.length())) return false;
  if (!bignum_load(modulus_, n.data(), n.length())) return false;
  loaded_ = 1;
  return true;
}

// Right-to-left square-and-multiply over every bit of every exponent limb up
// to the highest non-zero one.
bool RsaPublicKey::exponentiate(const BigNum& base, BigNum& result) const {
  const i32 n = modulus_.count;
  BigNum b;
  BigNumScratch scratch;
  if (!bignum_set_limb_count(result, n) || !bignum_copy(b, base)) return false;
  bignum_zero(result);
  result.limbs[0] = 1;
  i32 top = exponent_.count - 1;
  while (top >= 0 && exponent_.limbs[top] == 0) --top;
  bool ok = true;
  for (i32 i = 0; ok && i <= top; ++i) {
    u32 limb = exponent_.limbs[i];
    for (int bit = 0; ok && bit < 32; ++bit) {
      if ((limb >> bit) & 1) ok = bignum_mod_multiply_with(result, result, b, modulus_, scratch);
      if (ok) ok = bignum_mod_multiply_with(b, b, b, modulus_, scratch);
    }
  }
  bignum_zero(b);  // the working copy of the input is not left behind
  return ok;
}

bool RsaPublicKey::public_operation(const ByteView& input, ByteView& output) const {
  if (!loaded_) return false;
  const u8* in = input.data();
  const i32 length = input.length();
  const i32 n = modulus_.count;
  if (!in || length <= 0) return false;
  // An input longer than the limbs hold (leading zero octets included) would
  // give a number of another size: refused before anything is allocated.
  if (length > n * 4 || exponent_.count != n) return false;
  BigNum value, result;
  if (!bignum_set_limb_count(value, n) || !bignum_load(value, in, length)) return false;
  if (bignum_compare(value, modulus_) >= 0) return false;
  if (!exponentiate(value, result)) return false;
  bignum_zero(value);
  if (!output.resize(n * 4)) return false;
  bignum_store(result, output.data());
  return true;
}

}  // namespace kz
