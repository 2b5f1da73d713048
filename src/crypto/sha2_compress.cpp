// The SHA-256 and SHA-512 block routines: one round structure over 32- or
// 64-bit words, with each family's rotation amounts and constants.

#include "crypto/sha2.h"
#include "runtime/byte_order.h"

namespace kz {

const u32 SHA256_ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace {

constexpr u64 kRound512[80] = {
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

template <class Word>
struct Family;

template <>
struct Family<u32> {
  static constexpr int kRounds = 64;
  static constexpr usize kBlock = 64;
  static constexpr const u32* kRound = SHA256_ROUND_CONSTANTS;
  static u32 load(const u8* p) { return load_be32(p); }
  static u32 big_sigma0(u32 x) { return rotr32(x, 2) ^ rotr32(x, 13) ^ rotr32(x, 22); }
  static u32 big_sigma1(u32 x) { return rotr32(x, 6) ^ rotr32(x, 11) ^ rotr32(x, 25); }
  static u32 small_sigma0(u32 x) { return rotr32(x, 7) ^ rotr32(x, 18) ^ (x >> 3); }
  static u32 small_sigma1(u32 x) { return rotr32(x, 17) ^ rotr32(x, 19) ^ (x >> 10); }
};

template <>
struct Family<u64> {
  static constexpr int kRounds = 80;
  static constexpr usize kBlock = 128;
  static constexpr const u64* kRound = kRound512;
  static u64 load(const u8* p) { return load_be64(p); }
  static u64 big_sigma0(u64 x) { return rotr64(x, 28) ^ rotr64(x, 34) ^ rotr64(x, 39); }
  static u64 big_sigma1(u64 x) { return rotr64(x, 14) ^ rotr64(x, 18) ^ rotr64(x, 41); }
  static u64 small_sigma0(u64 x) { return rotr64(x, 1) ^ rotr64(x, 8) ^ (x >> 7); }
  static u64 small_sigma1(u64 x) { return rotr64(x, 19) ^ rotr64(x, 61) ^ (x >> 6); }
};

template <class Word>
inline Word choose(Word x, Word y, Word z) {
  return z ^ (x & (y ^ z));
}
template <class Word>
inline Word majority(Word x, Word y, Word z) {
  return (x & y) | (z & (x | y));
}

// Sixteen rounds unrolled with the registers renamed instead of moved. The
// schedule is a ring of 16 words, so every ring index is a constant and the
// frame stays small (the kernel stack is 12 KiB).
#define KZ_SHA2_SCHEDULE(i) \
  (w[(i)&15] +=             \
   F::small_sigma1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] + F::small_sigma0(w[((i) + 1) & 15]))
#define KZ_SHA2_LOADED(i) w[i]
// Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)), and this round's b ^ c is the
// previous round's a ^ b: one operation less per round.
#define KZ_SHA2_ROUND(a, b, c, d, e, f, g, h, i, wi)                      \
  h += F::big_sigma1(e) + choose(e, f, g) + F::kRound[base + (i)] + (wi); \
  d += h;                                                                 \
  ab = a ^ b;                                                             \
  h += F::big_sigma0(a) + (b ^ (ab & bc));                                \
  bc = ab;
#define KZ_SHA2_SIXTEEN(W)                         \
  KZ_SHA2_ROUND(a, b, c, d, e, f, g, h, 0, W(0))   \
  KZ_SHA2_ROUND(h, a, b, c, d, e, f, g, 1, W(1))   \
  KZ_SHA2_ROUND(g, h, a, b, c, d, e, f, 2, W(2))   \
  KZ_SHA2_ROUND(f, g, h, a, b, c, d, e, 3, W(3))   \
  KZ_SHA2_ROUND(e, f, g, h, a, b, c, d, 4, W(4))   \
  KZ_SHA2_ROUND(d, e, f, g, h, a, b, c, 5, W(5))   \
  KZ_SHA2_ROUND(c, d, e, f, g, h, a, b, 6, W(6))   \
  KZ_SHA2_ROUND(b, c, d, e, f, g, h, a, 7, W(7))   \
  KZ_SHA2_ROUND(a, b, c, d, e, f, g, h, 8, W(8))   \
  KZ_SHA2_ROUND(h, a, b, c, d, e, f, g, 9, W(9))   \
  KZ_SHA2_ROUND(g, h, a, b, c, d, e, f, 10, W(10)) \
  KZ_SHA2_ROUND(f, g, h, a, b, c, d, e, 11, W(11)) \
  KZ_SHA2_ROUND(e, f, g, h, a, b, c, d, 12, W(12)) \
  KZ_SHA2_ROUND(d, e, f, g, h, a, b, c, 13, W(13)) \
  KZ_SHA2_ROUND(c, d, e, f, g, h, a, b, 14, W(14)) \
  KZ_SHA2_ROUND(b, c, d, e, f, g, h, a, 15, W(15))

template <class Word>
void compress_unrolled(Word state[8], const u8* blocks, usize count) {
  using F = Family<Word>;
  for (; count != 0; --count, blocks += F::kBlock) {
    Word w[16];
    for (int i = 0; i < 16; ++i) w[i] = F::load(blocks + sizeof(Word) * i);
    Word a = state[0], b = state[1], c = state[2], d = state[3];
    Word e = state[4], f = state[5], g = state[6], h = state[7];
    Word ab, bc = b ^ c;
    int base = 0;
    KZ_SHA2_SIXTEEN(KZ_SHA2_LOADED)
    for (base = 16; base < F::kRounds; base += 16) {
      KZ_SHA2_SIXTEEN(KZ_SHA2_SCHEDULE)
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

// One round per loop pass: for 64-bit words on 32-bit x86, where seven
// registers cannot hold the unrolled form and its spills would exceed a
// kernel frame.
template <class Word>
void compress_rolled(Word state[8], const u8* blocks, usize count) {
  using F = Family<Word>;
  for (; count != 0; --count, blocks += F::kBlock) {
    Word w[16];
    for (int i = 0; i < 16; ++i) w[i] = F::load(blocks + sizeof(Word) * i);
    Word v[8];
    for (int i = 0; i < 8; ++i) v[i] = state[i];
    for (int t = 0; t < F::kRounds; ++t) {
      Word wt = w[t & 15];
      if (t >= 16) {
        wt +=
            F::small_sigma1(w[(t + 14) & 15]) + w[(t + 9) & 15] + F::small_sigma0(w[(t + 1) & 15]);
        w[t & 15] = wt;
      }
      Word t1 = v[7] + F::big_sigma1(v[4]) + choose(v[4], v[5], v[6]) + F::kRound[t] + wt;
      Word t2 = F::big_sigma0(v[0]) + majority(v[0], v[1], v[2]);
      for (int i = 7; i > 0; --i) v[i] = v[i - 1];
      v[4] += t1;
      v[0] = t1 + t2;
    }
    for (int i = 0; i < 8; ++i) state[i] += v[i];
  }
}

}  // namespace

void sha256_compress(u32 state[8], const u8* blocks, usize count) {
  compress_unrolled(state, blocks, count);
}

void sha512_compress(u64 state[8], const u8* blocks, usize count) {
#if defined(__i386__)
  compress_rolled(state, blocks, count);
#else
  compress_unrolled(state, blocks, count);
#endif
}

}  // namespace kz
