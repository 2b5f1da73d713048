#pragma once
// Hash contexts by algorithm number, and one-call digests.

#include "crypto/hash_context.h"
#include "runtime/byte_view.h"
#include "runtime/shared_ref.h"

namespace kz {

// A new context in its initial state; empty for numbers without an
// implementation (0, MD2, 8 and up) and when the host refuses the memory.
[[nodiscard]] SharedRef<HashContext> make_hash(i32 algorithm);

// Digest of `length` bytes at `data` (init, finish, digest). Null, and the
// context untouched, when data is null.
const u8* hash_bytes(HashContext& context, const u8* data, usize length);

// Digest of the input view's bytes into the output view (resized to the
// digest size). False when the input has no bytes behind it or the output
// cannot be resized.
[[nodiscard]] bool hash_view(HashContext& context, const ByteView& input, ByteView& output);

}  // namespace kz
