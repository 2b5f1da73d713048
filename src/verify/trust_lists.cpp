#include "verify/trust_lists.h"

#include "crypto/make_hash.h"

namespace kz {

const DigestTable* denied_certificates_of(const TrustLists* lists) {
  return lists && !digest_table_empty(&lists->denied_certificates) ? &lists->denied_certificates
                                                                   : nullptr;
}

bool module_denied(const TrustLists* lists, i32 algorithm, const u8* digest, i32 length) {
  if (!lists || algorithm < 0 || algorithm >= DENIED_MODULE_TABLES) return false;
  return digest_table_contains(lists->denied_modules[algorithm], digest, length);
}

PinAnswer chain_holds_pinned_key(const DigestTable& pins, const ChainContext& chain) {
  SharedRef<HashContext> sha256 = make_hash(HASH_SHA256);
  if (!sha256) return PinAnswer::NO_MEMORY;
  auto pinned = [&](const Certificate* c) {
    if (!c || c->public_key_info.empty()) return false;
    const u8* digest = hash_bytes(*sha256, c->public_key_info.data(),
                                  static_cast<usize>(c->public_key_info.length()));
    return digest_table_contains(pins, digest, sha256->digest_size());
  };
  if (chain.chain)
    for (i32 i = 0; i < chain.chain->count(); ++i)
      if (pinned(chain.chain->at(i).get())) return PinAnswer::PINNED;
  return pinned(chain.anchor.get()) ? PinAnswer::PINNED : PinAnswer::NOT_PINNED;
}

}  // namespace kz
