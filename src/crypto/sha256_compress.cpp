#include "crypto/byte_order.h"
#include "crypto/sha2.h"

namespace kz {
namespace {

constexpr u32 K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

inline u32 big_sigma0(u32 x) { return rotr32(x, 2) ^ rotr32(x, 13) ^ rotr32(x, 22); }
inline u32 big_sigma1(u32 x) { return rotr32(x, 6) ^ rotr32(x, 11) ^ rotr32(x, 25); }
inline u32 small_sigma0(u32 x) { return rotr32(x, 7) ^ rotr32(x, 18) ^ (x >> 3); }
inline u32 small_sigma1(u32 x) { return rotr32(x, 17) ^ rotr32(x, 19) ^ (x >> 10); }
inline u32 choose(u32 x, u32 y, u32 z) { return z ^ (x & (y ^ z)); }
inline u32 majority(u32 x, u32 y, u32 z) { return (x & y) | (z & (x | y)); }

}  // namespace

// One round with the registers renamed instead of moved. The schedule is a
// ring of 16 words; sixteen rounds per loop pass keep every ring index a
// constant, and the frame small (the kernel stack is 12 KiB).
#define KZ_SHA256_SCHEDULE(i)                                                      \
  (w[(i)&15] += small_sigma1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] +              \
                small_sigma0(w[((i) + 1) & 15]))
#define KZ_SHA256_ROUND(a, b, c, d, e, f, g, h, i, wi)                              \
  h += big_sigma1(e) + choose(e, f, g) + K[base + (i)] + (wi);                    \
  d += h;                                                                      \
  h += big_sigma0(a) + majority(a, b, c);
#define KZ_SHA256_SIXTEEN(W)                                                     \
  KZ_SHA256_ROUND(a, b, c, d, e, f, g, h, 0, W(0))                                \
  KZ_SHA256_ROUND(h, a, b, c, d, e, f, g, 1, W(1))                                \
  KZ_SHA256_ROUND(g, h, a, b, c, d, e, f, 2, W(2))                                \
  KZ_SHA256_ROUND(f, g, h, a, b, c, d, e, 3, W(3))                                \
  KZ_SHA256_ROUND(e, f, g, h, a, b, c, d, 4, W(4))                                \
  KZ_SHA256_ROUND(d, e, f, g, h, a, b, c, 5, W(5))                                \
  KZ_SHA256_ROUND(c, d, e, f, g, h, a, b, 6, W(6))                                \
  KZ_SHA256_ROUND(b, c, d, e, f, g, h, a, 7, W(7))                                \
  KZ_SHA256_ROUND(a, b, c, d, e, f, g, h, 8, W(8))                                \
  KZ_SHA256_ROUND(h, a, b, c, d, e, f, g, 9, W(9))                                \
  KZ_SHA256_ROUND(g, h, a, b, c, d, e, f, 10, W(10))                              \
  KZ_SHA256_ROUND(f, g, h, a, b, c, d, e, 11, W(11))                              \
  KZ_SHA256_ROUND(e, f, g, h, a, b, c, d, 12, W(12))                              \
  KZ_SHA256_ROUND(d, e, f, g, h, a, b, c, 13, W(13))                              \
  KZ_SHA256_ROUND(c, d, e, f, g, h, a, b, 14, W(14))                              \
  KZ_SHA256_ROUND(b, c, d, e, f, g, h, a, 15, W(15))
#define KZ_SHA256_LOADED(i) w[i]

void sha256_compress(u32 state[8], const u8* blocks, usize count) {
  for (; count != 0; --count, blocks += 64) {
    u32 w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(blocks + 4 * i);
    u32 a = state[0], b = state[1], c = state[2], d = state[3];
    u32 e = state[4], f = state[5], g = state[6], h = state[7];
    int base = 0;
    KZ_SHA256_SIXTEEN(KZ_SHA256_LOADED)
    for (base = 16; base < 64; base += 16) {
      KZ_SHA256_SIXTEEN(KZ_SHA256_SCHEDULE)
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

}  // namespace kz
