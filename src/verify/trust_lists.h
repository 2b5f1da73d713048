#pragma once
// Trust beyond the publisher's name, set when the loader is built: the keys
// its signer's chain must hold one of (publisher key pins), and the
// certificates and module images it refuses whatever their signature (the
// deny list). Constant tables, sorted, consulted without allocating; empty
// tables change nothing.

#include "crypto/hash_context.h"
#include "x509/chain.h"
#include "x509/digest_table.h"

namespace kz {

// The Authenticode digests a deny list may name, by algorithm number
// (HashAlgorithm): MD5, SHA-1, SHA-256, SHA-384 and SHA-512 have tables.
constexpr i32 DENIED_MODULE_TABLES = HASH_SHA512 + 1;

struct TrustLists {
  // SHA-256 of a certificate's DER SubjectPublicKeyInfo: when any is listed,
  // the signer's chain (anchor included) must hold one of these keys.
  DigestTable publisher_keys;
  // SHA-256 of a certificate's DER: a chain holding one is not accepted.
  DigestTable denied_certificates;
  // A module's Authenticode digest under the algorithm its signature uses.
  DigestTable denied_modules[DENIED_MODULE_TABLES];
};

// The lists this build of the loader was configured with. Constant data.
extern const TrustLists kBuiltinTrustLists;

// The denied-certificate table of `lists`; null when there is nothing to deny.
[[nodiscard]] const DigestTable* denied_certificates_of(const TrustLists* lists);

// Whether `digest`, the image digest under `algorithm`, is a denied module.
[[nodiscard]] bool module_denied(const TrustLists* lists, i32 algorithm, const u8* digest,
                                 i32 length);

[[nodiscard]] inline bool pins_keys(const TrustLists* lists) {
  return lists && !digest_table_empty(&lists->publisher_keys);
}

enum class PinAnswer { PINNED, NOT_PINNED, NO_MEMORY };

// Whether a certificate of `chain`'s built chain, or its anchor, has a key
// whose SHA-256 (over the DER SubjectPublicKeyInfo) is among `pins`.
[[nodiscard]] PinAnswer chain_holds_pinned_key(const DigestTable& pins, const ChainContext& chain);

}  // namespace kz
