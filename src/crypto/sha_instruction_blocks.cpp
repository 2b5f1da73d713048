// SHA-1 and SHA-256 block routines on the processor's SHA extensions. These
// two functions are the only code of the loader compiled for SSE and SHA
// instructions (per-function targets: the rest of the image stays free of
// them, which the DLL check verifies), and they run only between a save and a
// restore of the extended processor state (ShaInstructionPiece).
//
// The kernel stack is aligned to 4 bytes only; the entry realigns it, since
// the XMM values the routines keep on the stack need 16.

#include "crypto/sha_instruction_blocks.h"

#include <immintrin.h>

#include "crypto/sha2.h"

#if defined(__i386__)
#define KZ_SHA_INSTRUCTIONS \
  __attribute__((target("sse2,ssse3,sse4.1,sha"), force_align_arg_pointer))
#else
#define KZ_SHA_INSTRUCTIONS __attribute__((target("sse2,ssse3,sse4.1,sha")))
#endif

namespace kz {

// The 16 words of the block at `p` in four registers, bytes put in order by
// `order` (a byte shuffle).
#define KZ_LOAD_BLOCK(p, order)                                     \
  const auto* words = reinterpret_cast<const __m128i*>(p);          \
  __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(words), order);     \
  __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(words + 1), order); \
  __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(words + 2), order); \
  __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(words + 3), order);

// SHA-1 works on groups of four rounds: the round function's number is the
// group's fifth, and the E value of the next group comes from the A of this
// one (sha1nexte) plus the next four schedule words. The words travel in a
// ring of four registers, the first word of each in the top lane.
#define KZ_SHA1_GROUP(function, next_words)      \
  previous = abcd;                               \
  abcd = _mm_sha1rnds4_epu32(abcd, e, function); \
  e = _mm_sha1nexte_epu32(previous, next_words);
// w0 = W[t-16..t-13], w1 = W[t-12..], w2 = W[t-8..], w3 = W[t-4..]: w0 becomes
// W[t..t+3] = rotl1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]).
#define KZ_SHA1_SCHEDULE(w0, w1, w2, w3) \
  w0 = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w0, w1), w2), w3);
#define KZ_SHA1_NEXT(function, w0, w1, w2, w3) \
  KZ_SHA1_SCHEDULE(w0, w1, w2, w3)             \
  KZ_SHA1_GROUP(function, w0)

KZ_SHA_INSTRUCTIONS void sha1_blocks_by_instructions(u32 state[5], const u8* blocks, usize count) {
  // Reverses all 16 bytes: big-endian words, the first in the top lane.
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e_value = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; count != 0; --count, blocks += 64) {
    const __m128i abcd_start = abcd, e_start = e_value;
    KZ_LOAD_BLOCK(blocks, reverse)
    __m128i previous;
    __m128i e = _mm_add_epi32(e_start, w0);
    KZ_SHA1_GROUP(0, w1)             // rounds 0-3
    KZ_SHA1_GROUP(0, w2)             // 4-7
    KZ_SHA1_GROUP(0, w3)             // 8-11
    KZ_SHA1_NEXT(0, w0, w1, w2, w3)  // 12-15, with W[16..19]
    KZ_SHA1_NEXT(0, w1, w2, w3, w0)  // 16-19
    KZ_SHA1_NEXT(1, w2, w3, w0, w1)  // 20-23
    KZ_SHA1_NEXT(1, w3, w0, w1, w2)
    KZ_SHA1_NEXT(1, w0, w1, w2, w3)
    KZ_SHA1_NEXT(1, w1, w2, w3, w0)
    KZ_SHA1_NEXT(1, w2, w3, w0, w1)  // 36-39
    KZ_SHA1_NEXT(2, w3, w0, w1, w2)  // 40-43
    KZ_SHA1_NEXT(2, w0, w1, w2, w3)
    KZ_SHA1_NEXT(2, w1, w2, w3, w0)
    KZ_SHA1_NEXT(2, w2, w3, w0, w1)
    KZ_SHA1_NEXT(2, w3, w0, w1, w2)  // 56-59
    KZ_SHA1_NEXT(3, w0, w1, w2, w3)  // 60-63
    KZ_SHA1_NEXT(3, w1, w2, w3, w0)
    KZ_SHA1_NEXT(3, w2, w3, w0, w1)
    KZ_SHA1_NEXT(3, w3, w0, w1, w2)  // 72-75, with W[76..79]
    // Rounds 76-79; the chaining E is the A of rounds 72-75 rotated, plus E.
    previous = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, 3);
    e_value = _mm_sha1nexte_epu32(previous, e_start);
    abcd = _mm_add_epi32(abcd, abcd_start);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<u32>(_mm_extract_epi32(e_value, 3));
}

#undef KZ_SHA1_NEXT
#undef KZ_SHA1_SCHEDULE
#undef KZ_SHA1_GROUP

// SHA-256 keeps the state as (A, B, E, F) and (C, D, G, H); sha256rnds2 does
// two rounds with the two low lanes of schedule words plus constants, so a
// group of four rounds is two of them.
#define KZ_SHA256_GROUP(group, words)                                                              \
  sum = _mm_add_epi32(words,                                                                       \
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(constants + 4 * (group)))); \
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, sum);                                                   \
  abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(sum, 0x0E));
// w0 = W[t-16..t-13], w1 = W[t-12..], w2 = W[t-8..], w3 = W[t-4..]: w0 becomes
// W[t..t+3] = sigma1(W[t-2]) + W[t-7] + sigma0(W[t-15]) + W[t-16].
#define KZ_SHA256_NEXT(group, w0, w1, w2, w3)                                       \
  w0 = _mm_sha256msg2_epu32(                                                        \
      _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4)), w3); \
  KZ_SHA256_GROUP(group, w0)

KZ_SHA_INSTRUCTIONS void sha256_blocks_by_instructions(u32 state[8], const u8* blocks,
                                                       usize count) {
  const u32* constants = SHA256_ROUND_CONSTANTS;
  // Byte-swaps each 32-bit word in place.
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i badc = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(badc, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, badc, 0xF0);
  for (; count != 0; --count, blocks += 64) {
    const __m128i abef_start = abef, cdgh_start = cdgh;
    KZ_LOAD_BLOCK(blocks, swap)
    __m128i sum;
    KZ_SHA256_GROUP(0, w0)
    KZ_SHA256_GROUP(1, w1)
    KZ_SHA256_GROUP(2, w2)
    KZ_SHA256_GROUP(3, w3)
    KZ_SHA256_NEXT(4, w0, w1, w2, w3)
    KZ_SHA256_NEXT(5, w1, w2, w3, w0)
    KZ_SHA256_NEXT(6, w2, w3, w0, w1)
    KZ_SHA256_NEXT(7, w3, w0, w1, w2)
    KZ_SHA256_NEXT(8, w0, w1, w2, w3)
    KZ_SHA256_NEXT(9, w1, w2, w3, w0)
    KZ_SHA256_NEXT(10, w2, w3, w0, w1)
    KZ_SHA256_NEXT(11, w3, w0, w1, w2)
    KZ_SHA256_NEXT(12, w0, w1, w2, w3)
    KZ_SHA256_NEXT(13, w1, w2, w3, w0)
    KZ_SHA256_NEXT(14, w2, w3, w0, w1)
    KZ_SHA256_NEXT(15, w3, w0, w1, w2)
    abef = _mm_add_epi32(abef, abef_start);
    cdgh = _mm_add_epi32(cdgh, cdgh_start);
  }
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#undef KZ_SHA256_NEXT
#undef KZ_SHA256_GROUP
#undef KZ_LOAD_BLOCK

}  // namespace kz
