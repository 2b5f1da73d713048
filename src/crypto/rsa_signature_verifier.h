#pragma once
// Signature checks with a key and algorithm set beforehand (certificates).

#include "asn1/byte_view.h"
#include "asn1/shared_ref.h"
#include "crypto/hash_context.h"
#include "crypto/rsa_public_key.h"

namespace kz {

class DigestVerifier : public HostAllocated {
 public:
  virtual ~DigestVerifier() = default;
  // The algorithm number to verify with (not checked here).
  virtual void set_hash_algorithm(i32 algorithm) = 0;
  // A non-empty key replaces the stored one; an empty one changes nothing.
  virtual void set_key(const SharedRef<RsaPublicKey>& key) = 0;
  // Verifies against a finished context's digest, taking its algorithm.
  [[nodiscard]] virtual bool verify_hash(HashContext* hash, const ByteView& signature) = 0;
  [[nodiscard]] virtual bool verify_digest(const ByteView& digest, const ByteView& signature) = 0;
};

class RsaSignatureVerifier final : public DigestVerifier {
 public:
  void set_hash_algorithm(i32 algorithm) override { algorithm_ = algorithm; }
  void set_key(const SharedRef<RsaPublicKey>& key) override;
  [[nodiscard]] bool verify_hash(HashContext* hash, const ByteView& signature) override;
  [[nodiscard]] bool verify_digest(const ByteView& digest, const ByteView& signature) override;

 private:
  SharedRef<RsaPublicKey> key_;
  i32 algorithm_ = HASH_NONE;
};

}  // namespace kz
