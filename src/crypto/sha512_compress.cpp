#include "crypto/byte_order.h"
#include "crypto/sha2.h"

namespace kz {
namespace {

constexpr u64 K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

inline u64 big_sigma0(u64 x) { return rotr64(x, 28) ^ rotr64(x, 34) ^ rotr64(x, 39); }
inline u64 big_sigma1(u64 x) { return rotr64(x, 14) ^ rotr64(x, 18) ^ rotr64(x, 41); }
inline u64 small_sigma0(u64 x) { return rotr64(x, 1) ^ rotr64(x, 8) ^ (x >> 7); }
inline u64 small_sigma1(u64 x) { return rotr64(x, 19) ^ rotr64(x, 61) ^ (x >> 6); }
inline u64 choose(u64 x, u64 y, u64 z) { return z ^ (x & (y ^ z)); }
inline u64 majority(u64 x, u64 y, u64 z) { return (x & y) | (z & (x | y)); }

}  // namespace

// One round with the registers renamed instead of moved. The schedule is a
// ring of 16 words; sixteen rounds per loop pass keep every ring index a
// constant, and the frame small (the kernel stack is 12 KiB).
#define KZ_SHA512_SCHEDULE(i)                                                      \
  (w[(i)&15] += small_sigma1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] +              \
                small_sigma0(w[((i) + 1) & 15]))
#define KZ_SHA512_ROUND(a, b, c, d, e, f, g, h, i, wi)                              \
  h += big_sigma1(e) + choose(e, f, g) + K[base + (i)] + (wi);                    \
  d += h;                                                                      \
  h += big_sigma0(a) + majority(a, b, c);
#define KZ_SHA512_SIXTEEN(W)                                                     \
  KZ_SHA512_ROUND(a, b, c, d, e, f, g, h, 0, W(0))                                \
  KZ_SHA512_ROUND(h, a, b, c, d, e, f, g, 1, W(1))                                \
  KZ_SHA512_ROUND(g, h, a, b, c, d, e, f, 2, W(2))                                \
  KZ_SHA512_ROUND(f, g, h, a, b, c, d, e, 3, W(3))                                \
  KZ_SHA512_ROUND(e, f, g, h, a, b, c, d, 4, W(4))                                \
  KZ_SHA512_ROUND(d, e, f, g, h, a, b, c, 5, W(5))                                \
  KZ_SHA512_ROUND(c, d, e, f, g, h, a, b, 6, W(6))                                \
  KZ_SHA512_ROUND(b, c, d, e, f, g, h, a, 7, W(7))                                \
  KZ_SHA512_ROUND(a, b, c, d, e, f, g, h, 8, W(8))                                \
  KZ_SHA512_ROUND(h, a, b, c, d, e, f, g, 9, W(9))                                \
  KZ_SHA512_ROUND(g, h, a, b, c, d, e, f, 10, W(10))                              \
  KZ_SHA512_ROUND(f, g, h, a, b, c, d, e, 11, W(11))                              \
  KZ_SHA512_ROUND(e, f, g, h, a, b, c, d, 12, W(12))                              \
  KZ_SHA512_ROUND(d, e, f, g, h, a, b, c, 13, W(13))                              \
  KZ_SHA512_ROUND(c, d, e, f, g, h, a, b, 14, W(14))                              \
  KZ_SHA512_ROUND(b, c, d, e, f, g, h, a, 15, W(15))
#define KZ_SHA512_LOADED(i) w[i]

#if defined(__i386__)
// With seven registers for 64-bit words, the unrolled form spills more than a
// kernel frame may hold; one round per loop pass keeps the frame small.
void sha512_compress(u64 state[8], const u8* blocks, usize count) {
  for (; count != 0; --count, blocks += 128) {
    u64 w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be64(blocks + 8 * i);
    u64 v[8];
    for (int i = 0; i < 8; ++i) v[i] = state[i];
    for (int t = 0; t < 80; ++t) {
      u64 wt = w[t & 15];
      if (t >= 16) {
        wt += small_sigma1(w[(t + 14) & 15]) + w[(t + 9) & 15] + small_sigma0(w[(t + 1) & 15]);
        w[t & 15] = wt;
      }
      u64 t1 = v[7] + big_sigma1(v[4]) + choose(v[4], v[5], v[6]) + K[t] + wt;
      u64 t2 = big_sigma0(v[0]) + majority(v[0], v[1], v[2]);
      v[7] = v[6];
      v[6] = v[5];
      v[5] = v[4];
      v[4] = v[3] + t1;
      v[3] = v[2];
      v[2] = v[1];
      v[1] = v[0];
      v[0] = t1 + t2;
    }
    for (int i = 0; i < 8; ++i) state[i] += v[i];
  }
}
#else
void sha512_compress(u64 state[8], const u8* blocks, usize count) {
  for (; count != 0; --count, blocks += 128) {
    u64 w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be64(blocks + 8 * i);
    u64 a = state[0], b = state[1], c = state[2], d = state[3];
    u64 e = state[4], f = state[5], g = state[6], h = state[7];
    int base = 0;
    KZ_SHA512_SIXTEEN(KZ_SHA512_LOADED)
    for (base = 16; base < 80; base += 16) {
      KZ_SHA512_SIXTEEN(KZ_SHA512_SCHEDULE)
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#endif

}  // namespace kz
