// The cryptographic side of a certificate: TBS digest, public key, signature.

#include "asn1/asn1_read.h"
#include "asn1/oid.h"
#include "crypto/make_hash.h"
#include "x509/certificate.h"
#include "x509/signature_gate.h"

namespace kz {
namespace {

struct SignatureAlgorithm {
  Oid oid;
  i32 hash;
};

// MD2 is named so that it is recognised, but no MD2 digest exists.
constexpr SignatureAlgorithm SIGNATURE_ALGORITHMS[] = {
    {make_oid("1.2.840.113549.1.1.2"), HASH_MD2},
    {make_oid("1.2.840.113549.1.1.4"), HASH_MD5},
    {make_oid("1.2.840.113549.1.1.5"), HASH_SHA1},
    {make_oid("1.3.14.3.2.29"), HASH_SHA1},
    {make_oid("1.2.840.113549.1.1.14"), HASH_SHA224},
    {make_oid("1.2.840.113549.1.1.11"), HASH_SHA256},
    {make_oid("1.2.840.113549.1.1.12"), HASH_SHA384},
    {make_oid("1.2.840.113549.1.1.13"), HASH_SHA512},
};

inline void cpu_pause() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

// Bit 0 of the word is the lock. Waits back off 1, 2, 4, 8 and 16 pauses,
// then one pause per check.
class SpinLockGuard {
 public:
  explicit SpinLockGuard(u32& word) : word_(word) {
    i32 wait = 0;
    while (__atomic_fetch_or(&word_, 1u, __ATOMIC_ACQUIRE) & 1u) {
      do {
        i32 pauses = wait < 5 ? 1 << wait : 1;
        for (i32 i = 0; i < pauses; ++i) cpu_pause();
        ++wait;
      } while (__atomic_load_n(&word_, __ATOMIC_RELAXED) == 1u);
    }
  }
  ~SpinLockGuard() { __atomic_fetch_and(&word_, ~1u, __ATOMIC_RELEASE); }
  SpinLockGuard(const SpinLockGuard&) = delete;
  SpinLockGuard& operator=(const SpinLockGuard&) = delete;

 private:
  u32& word_;
};

}  // namespace

i32 signature_hash_algorithm(const ByteView& oid) {
  for (const SignatureAlgorithm& a : SIGNATURE_ALGORITHMS)
    if (oid_equals(oid, a.oid)) return a.hash;
  return HASH_NONE;
}

bool Certificate::tbs_digest(ByteView& out) {
  SpinLockGuard guard(digest_lock);
  if (cached_tbs_digest.length() == 0) {
    SharedRef<HashContext> hash = make_hash(signature_hash_algorithm(signature_algorithm));
    ByteView digest;
    if (!hash || !hash_view(*hash, tbs, digest)) return false;
    cached_tbs_digest = digest;
  }
  out = cached_tbs_digest;
  return true;
}

SharedRef<RsaPublicKey> Certificate::public_key_object() const {
  if (public_key.length() == 0) return SharedRef<RsaPublicKey>();
  SharedRef<Asn1Node> tree = parse_asn1(public_key, true);
  if (!with_tag(tree.get(), ASN1_SEQUENCE, 2)) return {};
  const Asn1Node* modulus = child_with_tag(*tree, 0, ASN1_INTEGER);
  const Asn1Node* exponent = child_with_tag(*tree, 1, ASN1_INTEGER);
  if (!modulus || !exponent) return {};
  RsaKeyMaterial material;
  material.exponent = exponent->content;
  i32 skip = modulus->content.length() > 0 && modulus->content.data()[0] == 0 ? 1 : 0;
  if (!material.modulus.sub_view(modulus->content, skip, modulus->content.length() - skip))
    return {};
  i32 length = material.modulus.length();
  SharedRef<RsaPublicKey> key = make_rsa_public_key();
  if (!key || length <= 0 || length > RSA_MAX_KEY_BITS / 8 || !key->set_key_size(8 * length) ||
      !key->load_key(material))
    return {};
  return key;
}

bool Certificate::is_self_signed(SignatureGate& gate) {
  const i32 known = __atomic_load_n(&self_signed, __ATOMIC_ACQUIRE);
  if (known >= 0) return known == 1;
  // Every thread computes the same answer, so a race only repeats work.
  if (!nodes_equal(issuer, subject)) {
    __atomic_store_n(&self_signed, 0, __ATOMIC_RELEASE);
    return false;
  }
  // Self-issued: only a signature that verifies is a lasting answer. A failed
  // check may come from memory or budget running out, and a "no" kept in the
  // cache would lose a shared root for every later verification.
  if (gate.verify_certificate(*this, *this) != SignatureAnswer::VALID) return false;
  __atomic_store_n(&self_signed, 1, __ATOMIC_RELEASE);
  return true;
}

}  // namespace kz
