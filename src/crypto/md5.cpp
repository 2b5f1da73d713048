#include "crypto/md5.h"

#include "crypto/block_buffer.h"
#include "runtime/byte_order.h"

namespace kz {

void Md5Context::init() {
  state_[0] = 0x67452301u;
  state_[1] = 0xEFCDAB89u;
  state_[2] = 0x98BADCFEu;
  state_[3] = 0x10325476u;
  bits_low_ = 0;
  bits_high_ = 0;
}

void Md5Context::update(const u8* data, usize offset, usize length) {
  if (!data || length == 0) return;
  u32 waiting = (bits_low_ >> 3) & 63;
  u64 bits = (u64{bits_high_} << 32 | bits_low_) + (u64{length} << 3);
  bits_low_ = static_cast<u32>(bits);
  bits_high_ = static_cast<u32>(bits >> 32);
  absorb_blocks<64>(block_, waiting, data + offset, length,
                    [this](const u8* blocks, usize n) { md5_compress(state_, blocks, n); });
}

void Md5Context::finish(const u8* data, usize offset, usize length) {
  if (length != 0) update(data, offset, length);
  u8 length_field[8];
  store_le32(length_field, bits_low_);
  store_le32(length_field + 4, bits_high_);
  // 0x80, zeros up to 56 mod 64, then the bit count (which the padding must
  // not change, so it is taken first).
  static constexpr u8 kPadding[64] = {0x80};
  u32 waiting = (bits_low_ >> 3) & 63;
  update(kPadding, 0, waiting < 56 ? 56 - waiting : 120 - waiting);
  update(length_field, 0, 8);
  for (int i = 0; i < 4; ++i) store_le32(digest_ + 4 * i, state_[i]);
}

#define KZ_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define KZ_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define KZ_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
#define KZ_MD5_STEP(f, a, b, c, d, k, t, s) \
  a += f(b, c, d) + x[k] + t;               \
  a = rotl32(a, s) + b;
// G(b, c, d) = (b & d) | (c & ~d): the two halves never overlap, so they can
// be added, and the half without b need not wait for the previous step.
#define KZ_MD5_G_STEP(ignored, a, b, c, d, k, t, s) \
  a += (c & ~d) + x[k] + t;                         \
  a += b & d;                                       \
  a = rotl32(a, s) + b;

void md5_compress(u32 state[4], const u8* blocks, usize count) {
  u32 a0 = state[0], b0 = state[1], c0 = state[2], d0 = state[3];
  for (; count != 0; --count, blocks += 64) {
    u32 x[16];
    for (int i = 0; i < 16; ++i) x[i] = load_le32(blocks + 4 * i);
    u32 a = a0, b = b0, c = c0, d = d0;

    KZ_MD5_STEP(KZ_MD5_F, a, b, c, d, 0, 0xd76aa478, 7)
    KZ_MD5_STEP(KZ_MD5_F, d, a, b, c, 1, 0xe8c7b756, 12)
    KZ_MD5_STEP(KZ_MD5_F, c, d, a, b, 2, 0x242070db, 17)
    KZ_MD5_STEP(KZ_MD5_F, b, c, d, a, 3, 0xc1bdceee, 22)
    KZ_MD5_STEP(KZ_MD5_F, a, b, c, d, 4, 0xf57c0faf, 7)
    KZ_MD5_STEP(KZ_MD5_F, d, a, b, c, 5, 0x4787c62a, 12)
    KZ_MD5_STEP(KZ_MD5_F, c, d, a, b, 6, 0xa8304613, 17)
    KZ_MD5_STEP(KZ_MD5_F, b, c, d, a, 7, 0xfd469501, 22)
    KZ_MD5_STEP(KZ_MD5_F, a, b, c, d, 8, 0x698098d8, 7)
    KZ_MD5_STEP(KZ_MD5_F, d, a, b, c, 9, 0x8b44f7af, 12)
    KZ_MD5_STEP(KZ_MD5_F, c, d, a, b, 10, 0xffff5bb1, 17)
    KZ_MD5_STEP(KZ_MD5_F, b, c, d, a, 11, 0x895cd7be, 22)
    KZ_MD5_STEP(KZ_MD5_F, a, b, c, d, 12, 0x6b901122, 7)
    KZ_MD5_STEP(KZ_MD5_F, d, a, b, c, 13, 0xfd987193, 12)
    KZ_MD5_STEP(KZ_MD5_F, c, d, a, b, 14, 0xa679438e, 17)
    KZ_MD5_STEP(KZ_MD5_F, b, c, d, a, 15, 0x49b40821, 22)

    KZ_MD5_G_STEP(G, a, b, c, d, 1, 0xf61e2562, 5)
    KZ_MD5_G_STEP(G, d, a, b, c, 6, 0xc040b340, 9)
    KZ_MD5_G_STEP(G, c, d, a, b, 11, 0x265e5a51, 14)
    KZ_MD5_G_STEP(G, b, c, d, a, 0, 0xe9b6c7aa, 20)
    KZ_MD5_G_STEP(G, a, b, c, d, 5, 0xd62f105d, 5)
    KZ_MD5_G_STEP(G, d, a, b, c, 10, 0x02441453, 9)
    KZ_MD5_G_STEP(G, c, d, a, b, 15, 0xd8a1e681, 14)
    KZ_MD5_G_STEP(G, b, c, d, a, 4, 0xe7d3fbc8, 20)
    KZ_MD5_G_STEP(G, a, b, c, d, 9, 0x21e1cde6, 5)
    KZ_MD5_G_STEP(G, d, a, b, c, 14, 0xc33707d6, 9)
    KZ_MD5_G_STEP(G, c, d, a, b, 3, 0xf4d50d87, 14)
    KZ_MD5_G_STEP(G, b, c, d, a, 8, 0x455a14ed, 20)
    KZ_MD5_G_STEP(G, a, b, c, d, 13, 0xa9e3e905, 5)
    KZ_MD5_G_STEP(G, d, a, b, c, 2, 0xfcefa3f8, 9)
    KZ_MD5_G_STEP(G, c, d, a, b, 7, 0x676f02d9, 14)
    KZ_MD5_G_STEP(G, b, c, d, a, 12, 0x8d2a4c8a, 20)

    KZ_MD5_STEP(KZ_MD5_H, a, b, c, d, 5, 0xfffa3942, 4)
    KZ_MD5_STEP(KZ_MD5_H, d, a, b, c, 8, 0x8771f681, 11)
    KZ_MD5_STEP(KZ_MD5_H, c, d, a, b, 11, 0x6d9d6122, 16)
    KZ_MD5_STEP(KZ_MD5_H, b, c, d, a, 14, 0xfde5380c, 23)
    KZ_MD5_STEP(KZ_MD5_H, a, b, c, d, 1, 0xa4beea44, 4)
    KZ_MD5_STEP(KZ_MD5_H, d, a, b, c, 4, 0x4bdecfa9, 11)
    KZ_MD5_STEP(KZ_MD5_H, c, d, a, b, 7, 0xf6bb4b60, 16)
    KZ_MD5_STEP(KZ_MD5_H, b, c, d, a, 10, 0xbebfbc70, 23)
    KZ_MD5_STEP(KZ_MD5_H, a, b, c, d, 13, 0x289b7ec6, 4)
    KZ_MD5_STEP(KZ_MD5_H, d, a, b, c, 0, 0xeaa127fa, 11)
    KZ_MD5_STEP(KZ_MD5_H, c, d, a, b, 3, 0xd4ef3085, 16)
    KZ_MD5_STEP(KZ_MD5_H, b, c, d, a, 6, 0x04881d05, 23)
    KZ_MD5_STEP(KZ_MD5_H, a, b, c, d, 9, 0xd9d4d039, 4)
    KZ_MD5_STEP(KZ_MD5_H, d, a, b, c, 12, 0xe6db99e5, 11)
    KZ_MD5_STEP(KZ_MD5_H, c, d, a, b, 15, 0x1fa27cf8, 16)
    KZ_MD5_STEP(KZ_MD5_H, b, c, d, a, 2, 0xc4ac5665, 23)

    KZ_MD5_STEP(KZ_MD5_I, a, b, c, d, 0, 0xf4292244, 6)
    KZ_MD5_STEP(KZ_MD5_I, d, a, b, c, 7, 0x432aff97, 10)
    KZ_MD5_STEP(KZ_MD5_I, c, d, a, b, 14, 0xab9423a7, 15)
    KZ_MD5_STEP(KZ_MD5_I, b, c, d, a, 5, 0xfc93a039, 21)
    KZ_MD5_STEP(KZ_MD5_I, a, b, c, d, 12, 0x655b59c3, 6)
    KZ_MD5_STEP(KZ_MD5_I, d, a, b, c, 3, 0x8f0ccc92, 10)
    KZ_MD5_STEP(KZ_MD5_I, c, d, a, b, 10, 0xffeff47d, 15)
    KZ_MD5_STEP(KZ_MD5_I, b, c, d, a, 1, 0x85845dd1, 21)
    KZ_MD5_STEP(KZ_MD5_I, a, b, c, d, 8, 0x6fa87e4f, 6)
    KZ_MD5_STEP(KZ_MD5_I, d, a, b, c, 15, 0xfe2ce6e0, 10)
    KZ_MD5_STEP(KZ_MD5_I, c, d, a, b, 6, 0xa3014314, 15)
    KZ_MD5_STEP(KZ_MD5_I, b, c, d, a, 13, 0x4e0811a1, 21)
    KZ_MD5_STEP(KZ_MD5_I, a, b, c, d, 4, 0xf7537e82, 6)
    KZ_MD5_STEP(KZ_MD5_I, d, a, b, c, 11, 0xbd3af235, 10)
    KZ_MD5_STEP(KZ_MD5_I, c, d, a, b, 2, 0x2ad7d2bb, 15)
    KZ_MD5_STEP(KZ_MD5_I, b, c, d, a, 9, 0xeb86d391, 21)

    a0 += a;
    b0 += b;
    c0 += c;
    d0 += d;
  }
  state[0] = a0;
  state[1] = b0;
  state[2] = c0;
  state[3] = d0;
}

}  // namespace kz
