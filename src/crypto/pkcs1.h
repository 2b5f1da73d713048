#pragma once
// RSASSA-PKCS1-v1_5 signature checks by encode-and-compare: the block a
// digest should give is built and compared with the public operation's
// result, which is never parsed.

#include "crypto/hash_context.h"
#include "crypto/rsa_public_key.h"
#include "runtime/byte_view.h"

namespace kz {

// The expected block for digest H and a modulus of k octets:
// 00 01 FF..FF 00 T, with T the DER DigestInfo of H (withDigestInfo and an
// algorithm that has an identifier) or H itself, and at least 8 0xFF octets.
// The block is longer than k when the key is too short for T; it then matches
// nothing. Fails when H's length is not the hash's digest size, or when k is
// larger than any key's modulus.
[[nodiscard]] bool build_pkcs1_block(const HashContext& hash, const ByteView& digest, i32 k,
                                     bool withDigestInfo, ByteView& out);

// True when `signature` is a valid signature of `digest` under `key`, with the
// block carrying either the DigestInfo or the bare digest. The hash context
// only names the algorithm and its digest size.
[[nodiscard]] bool pkcs1_verify(const RsaPublicKey* key, const HashContext* hash,
                                const ByteView& digest, const ByteView& signature);

// pkcs1_verify with a hash context made for `algorithm` (0 means SHA-1).
[[nodiscard]] bool verify_rsa_signature(const RsaPublicKey* key, const ByteView& digest,
                                        i32 algorithm, const ByteView& signature);

}  // namespace kz
