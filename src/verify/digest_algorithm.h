#pragma once
// Hash algorithm numbers from what a signature names: an algorithm
// identifier, or the length of a digest.

#include "bridge/types.h"
#include "runtime/byte_view.h"

namespace kz {

// The table of identifiers a SignerInfo or a timestamp's message imprint may
// name (the encoded identifier, first match); false (algorithm HASH_NONE)
// for others.
[[nodiscard]] bool digest_algorithm_from_oid(const ByteView& oid, i32& algorithm);

// The algorithm whose digests are `length` bytes long: 16 MD5, 20 SHA-1,
// 28 SHA-224, 32 SHA-256, 48 SHA-384, 64 SHA-512; HASH_NONE otherwise.
[[nodiscard]] i32 digest_algorithm_from_length(i32 length);

}  // namespace kz
