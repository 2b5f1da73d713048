#pragma once
// SHA-1 and SHA-256 block routines on the processor's SHA extensions (with
// SSE2, SSSE3 and SSE4.1). Only for a processor that has them, and only
// between a save and a restore of the extended processor state: hash contexts
// reach them through ShaInstructionPiece, never directly.

#include "bridge/types.h"

namespace kz {

// Compress `count` 64-byte blocks into the chaining words, exactly as
// sha1_compress and sha256_compress do.
void sha1_blocks_by_instructions(u32 state[5], const u8* blocks, usize count);
void sha256_blocks_by_instructions(u32 state[8], const u8* blocks, usize count);

}  // namespace kz
