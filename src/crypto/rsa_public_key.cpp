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

// Bits of a number, leading zeros not counted, and how many of them are set.
i32 significant_bits(const BigNum& x) {
  i32 top = x.count - 1;
  while (top >= 0 && x.limbs[top] == 0) --top;
  return top < 0 ? 0 : 32 * top + 32 - __builtin_clz(x.limbs[top]);
}
i32 set_bits(const BigNum& x) {
  i32 n = 0;
  for (i32 i = 0; i < x.count; ++i) n += __builtin_popcount(x.limbs[i]);
  return n;
}

}  // namespace

[[nodiscard]] SharedRef<RsaPublicKey> make_rsa_public_key() { return make_shared<RsaPublicKey>(); }

bool RsaPublicKey::is_valid_key_size(i32 bits) const {
  return bits >= RSA_MIN_KEY_BITS && bits <= RSA_MAX_KEY_BITS && bits % 8 == 0;
}

bool RsaPublicKey::set_key_size(i32 bits) {
  loaded_ = 0;
  if (!is_valid_key_size(bits)) return false;
  key_bits_ = bits;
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

// Right-to-left square-and-multiply: the result takes the powers base^(2^i)
// of the set exponent bits, and squaring stops at the highest set bit, whose
// power is the last one needed. The base must be below the modulus.
bool RsaPublicKey::exponentiate(const BigNum& base, BigNum& result) const {
  const i32 n = modulus_.count;
  BigNum power;
  BigNumScratch scratch;
  if (!bignum_set_limb_count(result, n) || !bignum_copy(power, base)) return false;
  bignum_zero(result);
  result.limbs[0] = 1;
  const i32 bits = significant_bits(exponent_);
  bool ok = true;
  bool result_is_one = true;
  for (i32 bit = 0; ok && bit < bits; ++bit) {
    if ((exponent_.limbs[bit / 32] >> (bit % 32)) & 1) {
      // 1 * power mod modulus is the power itself, which is below the modulus.
      ok = result_is_one ? bignum_copy(result, power)
                         : bignum_mod_multiply_with(result, result, power, modulus_, scratch);
      result_is_one = false;
    }
    if (ok && bit + 1 < bits) ok = bignum_mod_multiply_with(power, power, power, modulus_, scratch);
  }
  bignum_zero(power);  // the working copy of the input is not left behind
  return ok;
}

i32 RsaPublicKey::modulus_bits() const { return loaded_ ? significant_bits(modulus_) : 0; }

u64 RsaPublicKey::operation_cost() const {
  if (!loaded_) return 0;
  // Squarings up to the top exponent bit and one product per further set
  // bit (the first is a copy), each a product and a reduction.
  const u64 limbs = static_cast<u64>(modulus_.count);
  const u64 multiplications = static_cast<u64>(significant_bits(exponent_)) + set_bits(exponent_);
  return 2 * limbs * limbs * multiplications;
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
