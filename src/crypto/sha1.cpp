#include "crypto/sha1.h"

#include "crypto/block_buffer.h"
#include "crypto/sha_instructions.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"

namespace kz {

void Sha1Context::init() {
  state_[0] = 0x67452301u;
  state_[1] = 0xEFCDAB89u;
  state_[2] = 0x98BADCFEu;
  state_[3] = 0x10325476u;
  state_[4] = 0xC3D2E1F0u;
  waiting_ = 0;
  blocks_done_ = 0;
}

void Sha1Context::compress(BlockRoutine routine, const u8* blocks, usize count) {
  routine(state_, blocks, count);
  blocks_done_ += count;
}

// The blocks of one piece go through one routine, the processor's SHA
// instructions when it may take them, under one save of the processor state.
void Sha1Context::update(const u8* data, usize offset, usize length) {
  if (!data || length == 0) return;
  const ShaInstructionPiece piece(ShaPath::SHA1, (waiting_ + length) / 64);
  absorb_blocks<64>(block_, waiting_, data + offset, length,
                    [&](const u8* blocks, usize n) { compress(piece.sha1(), blocks, n); });
}

void Sha1Context::finish(const u8* data, usize offset, usize length) {
  if (length != 0) update(data, offset, length);
  u64 bits = (blocks_done_ * 64 + waiting_) * 8;
  block_[waiting_] = 0x80;
  mem_fill(block_ + waiting_ + 1, 0, 63 - waiting_);
  if (waiting_ > 55) {
    compress(sha1_compress, block_, 1);
    mem_fill(block_, 0, 56);
  }
  store_be64(block_ + 56, bits);
  compress(sha1_compress, block_, 1);
  waiting_ = 0;
}

const u8* Sha1Context::digest() {
  for (int i = 0; i < 5; ++i) store_be32(block_ + 4 * i, state_[i]);
  return block_;
}

// Fully unrolled: each round names its registers, so no values rotate through
// a loop. W is kept as a ring of the last 16 schedule words.
#define KZ_SHA1_W(i) \
  (w[(i)&15] = rotl32(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
#define KZ_SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define KZ_SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
#define KZ_SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define KZ_SHA1_R0(a, b, c, d, e, i)                            \
  e += rotl32(a, 5) + KZ_SHA1_F1(b, c, d) + w[i] + 0x5A827999u; \
  b = rotl32(b, 30);
#define KZ_SHA1_R1(a, b, c, d, e, i)                                    \
  e += rotl32(a, 5) + KZ_SHA1_F1(b, c, d) + KZ_SHA1_W(i) + 0x5A827999u; \
  b = rotl32(b, 30);
#define KZ_SHA1_R2(a, b, c, d, e, i)                                    \
  e += rotl32(a, 5) + KZ_SHA1_F2(b, c, d) + KZ_SHA1_W(i) + 0x6ED9EBA1u; \
  b = rotl32(b, 30);
#define KZ_SHA1_R3(a, b, c, d, e, i)                                    \
  e += rotl32(a, 5) + KZ_SHA1_F3(b, c, d) + KZ_SHA1_W(i) + 0x8F1BBCDCu; \
  b = rotl32(b, 30);
#define KZ_SHA1_R4(a, b, c, d, e, i)                                    \
  e += rotl32(a, 5) + KZ_SHA1_F2(b, c, d) + KZ_SHA1_W(i) + 0xCA62C1D6u; \
  b = rotl32(b, 30);

void sha1_compress(u32 state[5], const u8* blocks, usize count) {
  for (; count != 0; --count, blocks += 64) {
    u32 w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(blocks + 4 * i);
    u32 a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

    // clang-format off
    KZ_SHA1_R0(a, b, c, d, e, 0)  KZ_SHA1_R0(e, a, b, c, d, 1)  KZ_SHA1_R0(d, e, a, b, c, 2)
    KZ_SHA1_R0(c, d, e, a, b, 3)  KZ_SHA1_R0(b, c, d, e, a, 4)  KZ_SHA1_R0(a, b, c, d, e, 5)
    KZ_SHA1_R0(e, a, b, c, d, 6)  KZ_SHA1_R0(d, e, a, b, c, 7)  KZ_SHA1_R0(c, d, e, a, b, 8)
    KZ_SHA1_R0(b, c, d, e, a, 9)  KZ_SHA1_R0(a, b, c, d, e, 10) KZ_SHA1_R0(e, a, b, c, d, 11)
    KZ_SHA1_R0(d, e, a, b, c, 12) KZ_SHA1_R0(c, d, e, a, b, 13) KZ_SHA1_R0(b, c, d, e, a, 14)
    KZ_SHA1_R0(a, b, c, d, e, 15) KZ_SHA1_R1(e, a, b, c, d, 16) KZ_SHA1_R1(d, e, a, b, c, 17)
    KZ_SHA1_R1(c, d, e, a, b, 18) KZ_SHA1_R1(b, c, d, e, a, 19)

    KZ_SHA1_R2(a, b, c, d, e, 20) KZ_SHA1_R2(e, a, b, c, d, 21) KZ_SHA1_R2(d, e, a, b, c, 22)
    KZ_SHA1_R2(c, d, e, a, b, 23) KZ_SHA1_R2(b, c, d, e, a, 24) KZ_SHA1_R2(a, b, c, d, e, 25)
    KZ_SHA1_R2(e, a, b, c, d, 26) KZ_SHA1_R2(d, e, a, b, c, 27) KZ_SHA1_R2(c, d, e, a, b, 28)
    KZ_SHA1_R2(b, c, d, e, a, 29) KZ_SHA1_R2(a, b, c, d, e, 30) KZ_SHA1_R2(e, a, b, c, d, 31)
    KZ_SHA1_R2(d, e, a, b, c, 32) KZ_SHA1_R2(c, d, e, a, b, 33) KZ_SHA1_R2(b, c, d, e, a, 34)
    KZ_SHA1_R2(a, b, c, d, e, 35) KZ_SHA1_R2(e, a, b, c, d, 36) KZ_SHA1_R2(d, e, a, b, c, 37)
    KZ_SHA1_R2(c, d, e, a, b, 38) KZ_SHA1_R2(b, c, d, e, a, 39)

    KZ_SHA1_R3(a, b, c, d, e, 40) KZ_SHA1_R3(e, a, b, c, d, 41) KZ_SHA1_R3(d, e, a, b, c, 42)
    KZ_SHA1_R3(c, d, e, a, b, 43) KZ_SHA1_R3(b, c, d, e, a, 44) KZ_SHA1_R3(a, b, c, d, e, 45)
    KZ_SHA1_R3(e, a, b, c, d, 46) KZ_SHA1_R3(d, e, a, b, c, 47) KZ_SHA1_R3(c, d, e, a, b, 48)
    KZ_SHA1_R3(b, c, d, e, a, 49) KZ_SHA1_R3(a, b, c, d, e, 50) KZ_SHA1_R3(e, a, b, c, d, 51)
    KZ_SHA1_R3(d, e, a, b, c, 52) KZ_SHA1_R3(c, d, e, a, b, 53) KZ_SHA1_R3(b, c, d, e, a, 54)
    KZ_SHA1_R3(a, b, c, d, e, 55) KZ_SHA1_R3(e, a, b, c, d, 56) KZ_SHA1_R3(d, e, a, b, c, 57)
    KZ_SHA1_R3(c, d, e, a, b, 58) KZ_SHA1_R3(b, c, d, e, a, 59)

    KZ_SHA1_R4(a, b, c, d, e, 60) KZ_SHA1_R4(e, a, b, c, d, 61) KZ_SHA1_R4(d, e, a, b, c, 62)
    KZ_SHA1_R4(c, d, e, a, b, 63) KZ_SHA1_R4(b, c, d, e, a, 64) KZ_SHA1_R4(a, b, c, d, e, 65)
    KZ_SHA1_R4(e, a, b, c, d, 66) KZ_SHA1_R4(d, e, a, b, c, 67) KZ_SHA1_R4(c, d, e, a, b, 68)
    KZ_SHA1_R4(b, c, d, e, a, 69) KZ_SHA1_R4(a, b, c, d, e, 70) KZ_SHA1_R4(e, a, b, c, d, 71)
    KZ_SHA1_R4(d, e, a, b, c, 72) KZ_SHA1_R4(c, d, e, a, b, 73) KZ_SHA1_R4(b, c, d, e, a, 74)
    KZ_SHA1_R4(a, b, c, d, e, 75) KZ_SHA1_R4(e, a, b, c, d, 76) KZ_SHA1_R4(d, e, a, b, c, 77)
    KZ_SHA1_R4(c, d, e, a, b, 78) KZ_SHA1_R4(b, c, d, e, a, 79)
        // clang-format on

        state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

}  // namespace kz
