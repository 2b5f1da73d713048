#include "crypto/pkcs1.h"

#include "crypto/digest_info.h"
#include "crypto/make_hash.h"
#include "runtime/memory.h"

namespace kz {
namespace {

// The least number of 0xFF octets in a block.
constexpr i32 kMinPadding = 8;

}  // namespace

[[nodiscard]] bool build_pkcs1_block(const HashContext& hash, const ByteView& digest, i32 k,
                                     bool withDigestInfo, ByteView& out) {
  if (digest.length() != hash.digest_size() || !digest.data()) return false;
  // No key has more octets: a larger k would only make an allocation no
  // signature can use.
  if (k > RSA_MAX_KEY_BITS / 8) return false;
  ByteView t;
  if (withDigestInfo && digest_algorithm_oid(hash.algorithm_id())) {
    if (!encode_digest_info(hash.algorithm_id(), digest, t)) return false;
  } else if (!t.set_bytes(digest.data(), digest.length())) {
    return false;
  }
  const i32 t_length = t.length();
  // PS = k - |T| - 3, at least 8; computed so that a hostile k cannot wrap.
  i32 padding = kMinPadding;
  if (k > t_length && k - t_length - 3 > kMinPadding) padding = k - t_length - 3;
  if (!out.resize(t_length + padding + 3)) return false;
  u8* p = out.data();
  p[0] = 0x00;
  p[1] = 0x01;
  mem_fill(p + 2, 0xFF, static_cast<usize>(padding));
  p[2 + padding] = 0x00;
  mem_copy(p + 3 + padding, t.data(), static_cast<usize>(t_length));
  return true;
}

[[nodiscard]] bool pkcs1_verify(const RsaPublicKey* key, const HashContext* hash,
                                const ByteView& digest, const ByteView& signature) {
  if (!key || !hash || !signature.data() || signature.empty()) return false;
  const i32 k = key->key_bits() / 8;

  // Both expected blocks first: a digest of the wrong size fails here, before
  // any arithmetic. A block longer than k can never match.
  ByteView with_info, bare;
  if (!build_pkcs1_block(*hash, digest, k, true, with_info)) return false;
  if (!build_pkcs1_block(*hash, digest, k, false, bare)) return false;

  // The signature value: leading zero octets dropped (an all-zero signature
  // keeps its last octet); it need not be k octets long.
  i32 start = 0;
  while (start < signature.length() - 1 && signature.data()[start] == 0) ++start;
  ByteView value, m;
  if (!value.sub_view(signature, start, signature.length() - start)) return false;
  if (!key->public_operation(value, m)) return false;

  // m is below the modulus, so k octets hold it (I2OSP): the limbs' extra
  // leading octets are zero.
  const i32 extra = m.length() - k;
  if (extra < 0) return false;
  for (i32 i = 0; i < extra; ++i)
    if (m.data()[i] != 0) return false;
  ByteView em;
  if (!em.sub_view(m, extra, k)) return false;
  return views_equal(em, with_info) || views_equal(em, bare);
}

[[nodiscard]] bool verify_rsa_signature(const RsaPublicKey* key, const ByteView& digest,
                                        i32 algorithm, const ByteView& signature) {
  if (algorithm == HASH_NONE) algorithm = HASH_SHA1;
  SharedRef<HashContext> hash = make_hash(algorithm);
  if (!hash) return false;
  return pkcs1_verify(key, hash.get(), digest, signature);
}

}  // namespace kz
