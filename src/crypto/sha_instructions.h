#pragma once
// When SHA-1 and SHA-256 use the processor's SHA instructions instead of the
// scalar block routines. A path takes a piece of data only when
//   - the processor has the extensions it needs (CPUID, read at each first
//     start, which installs the routines it can run),
//   - the path passed its known-answer test (run once, before its first use;
//     a failure disables the path until the next install),
//   - the kernel saved the extended processor state for that piece (at most
//     DISPATCH_LEVEL, through the resolved routines; restored when the piece
//     is done).
// Otherwise the scalar routines hash the piece. Both give the same bytes.

#include "bridge/extended_state.h"
#include "crypto/hash_context.h"

namespace kz {

using Sha1Blocks = void (*)(u32 state[5], const u8* blocks, usize count);
using Sha256Blocks = void (*)(u32 state[8], const u8* blocks, usize count);

// The registers CPUID answers for leaf 1 and leaf 7 (sub-leaf 0), and the
// highest leaf it serves.
struct CpuidWords {
  u32 max_leaf;
  u32 leaf1_ecx, leaf1_edx;
  u32 leaf7_ebx;
};
// This processor's answers; all zero without CPUID.
CpuidWords read_cpuid();

// Instruction routines, one per path; null where there is none.
struct ShaInstructionSet {
  Sha1Blocks sha1;
  Sha256Blocks sha256;
};
// The routines a processor with these answers can run: both paths need SSE2,
// SSSE3, SSE4.1 and the SHA extensions.
ShaInstructionSet sha_instructions_for(const CpuidWords& cpuid);

// Makes `set` the routines the hash contexts may use, each untested until its
// first use. Each first start installs sha_instructions_for(read_cpuid()); an
// empty set leaves every context on the scalar routines.
void install_sha_instructions(const ShaInstructionSet& set);

enum class ShaPath : u8 { SHA1 = 0, SHA256 = 1 };
enum class ShaPathState : u8 {
  ABSENT,    // no routine installed (the processor lacks an extension, or no start ran)
  UNTESTED,  // installed; its known-answer test runs before its first piece
  READY,     // passed its known-answer test
  FAILED,    // failed its known-answer test: scalar until the next install
};
ShaPathState sha_path_state(ShaPath path);
// Pieces hashed through the path since it was installed (wraps at 2^32).
u32 sha_path_pieces(ShaPath path);

// One piece of data (one update) about to be compressed: opens the path when
// it may take the piece, saving the extended state for as long as the object
// lives. Construct it right before the piece's blocks and let it die right
// after them.
class ShaInstructionPiece {
 public:
  // `blocks`: the whole blocks the piece will compress (0 opens nothing).
  ShaInstructionPiece(ShaPath path, usize blocks);
  // The routine for this piece's blocks: the path's while open, else the
  // scalar one.
  Sha1Blocks sha1() const { return sha1_; }
  Sha256Blocks sha256() const { return sha256_; }

 private:
  ExtendedStateSave state_;
  Sha1Blocks sha1_;
  Sha256Blocks sha256_;
};

}  // namespace kz
