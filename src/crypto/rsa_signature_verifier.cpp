#include "crypto/rsa_signature_verifier.h"

#include "crypto/make_hash.h"
#include "crypto/pkcs1.h"

namespace kz {

void RsaSignatureVerifier::set_key(const SharedRef<RsaPublicKey>& key) {
  if (key) key_ = key;
}

bool RsaSignatureVerifier::verify_hash(HashContext* hash, const ByteView& signature) {
  if (!hash) return false;
  algorithm_ = hash->algorithm_id();
  const i32 size = hash->digest_size();
  const u8* digest = hash->digest();
  ByteView copy;
  if (size <= 0 || !digest || !copy.set_bytes(digest, size)) return false;
  return verify_digest(copy, signature);
}

bool RsaSignatureVerifier::verify_digest(const ByteView& digest, const ByteView& signature) {
  if (!key_ || algorithm_ == HASH_NONE || digest.empty() || signature.empty()) return false;
  SharedRef<HashContext> hash = make_hash(algorithm_);
  if (!hash) return false;
  return pkcs1_verify(key_.get(), hash.get(), digest, signature);
}

}  // namespace kz
