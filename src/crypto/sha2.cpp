#include "crypto/sha2.h"

#include "crypto/block_buffer.h"
#include "crypto/sha_instructions.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"

namespace kz {
namespace {

constexpr u32 kInit224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                             0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
constexpr u32 kInit256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr u64 kInit384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                             0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                             0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
constexpr u64 kInit512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                             0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                             0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

void add_bytes(u32& low, u32& high, u64 n) {
  u64 total = (u64{high} << 32 | low) + n;
  low = static_cast<u32>(total);
  high = static_cast<u32>(total >> 32);
}

i32 algorithm_for(i32 digest_size) {
  switch (digest_size) {
    case 28:
      return HASH_SHA224;
    case 32:
      return HASH_SHA256;
    case 48:
      return HASH_SHA384;
    default:
      return HASH_SHA512;
  }
}

}  // namespace

void Sha2Context::init() {
  algorithm_ = algorithm_for(digest_size_);
  if (wide()) {
    block_routine_ = &Sha2Context::blocks512;
    const u64* iv = digest_size_ == 48 ? kInit384 : kInit512;
    for (int i = 0; i < 8; ++i) s512_.h[i] = iv[i];
    s512_.bytes_low = s512_.bytes_high = 0;
    s512_.waiting = 0;
  } else {
    block_routine_ = &Sha2Context::blocks256;
    const u32* iv = digest_size_ == 28 ? kInit224 : kInit256;
    for (int i = 0; i < 8; ++i) s256_.h[i] = iv[i];
    s256_.bytes_low = s256_.bytes_high = 0;
    s256_.waiting = 0;
  }
}

void Sha2Context::blocks256(Sha2Context& ctx, const u8* blocks, usize count) {
  ctx.compress256(sha256_compress, blocks, count);
}

void Sha2Context::compress256(Blocks256 routine, const u8* blocks, usize count) {
  routine(s256_.h, blocks, count);
  add_bytes(s256_.bytes_low, s256_.bytes_high, u64{count} * 64);
}

void Sha2Context::blocks512(Sha2Context& ctx, const u8* blocks, usize count) {
  sha512_compress(ctx.s512_.h, blocks, count);
  add_bytes(ctx.s512_.bytes_low, ctx.s512_.bytes_high, u64{count} * 128);
}

// SHA-224 and SHA-256 pieces may go through the processor's SHA instructions
// (one routine for all the blocks of a piece, under one save of the processor
// state); SHA-384 and SHA-512 always use the scalar routine.
void Sha2Context::update(const u8* data, usize offset, usize length) {
  if (!data || length == 0) return;
  if (wide()) {
    absorb_blocks<128>(s512_.buffer, s512_.waiting, data + offset, length,
                       [this](const u8* blocks, usize n) { block_routine_(*this, blocks, n); });
    return;
  }
  const ShaInstructionPiece piece(ShaPath::SHA256, (s256_.waiting + length) / 64);
  absorb_blocks<64>(s256_.buffer, s256_.waiting, data + offset, length,
                    [&](const u8* blocks, usize n) { compress256(piece.sha256(), blocks, n); });
}

void Sha2Context::finish(const u8* data, usize offset, usize length) {
  if (length != 0) update(data, offset, length);
  if (wide())
    finish_family(s512_);
  else
    finish_family(s256_);
}

// The closing bytes go into the buffer, which holds two blocks: 0x80, zeros,
// and the length field at the very end of the first block, or of the second
// when the first has no room for 0x80 and the field. The field is two words
// wide (64 or 128 bits): the bit length big-endian, zeros above.
template <class Word, usize Block>
void Sha2Context::finish_family(FamilyState<Word, Block>& s) {
  const u32 waiting = s.waiting;
  const u64 bits = ((u64{s.bytes_high} << 32 | s.bytes_low) + waiting) * 8;
  const usize field = 2 * sizeof(Word);
  const usize total = waiting + 1 + field <= Block ? Block : 2 * Block;
  s.buffer[waiting] = 0x80;
  mem_fill(s.buffer + waiting + 1, 0, total - waiting - 1);
  store_be64(s.buffer + total - 8, bits);
  block_routine_(*this, s.buffer, total / Block);
  s.waiting = 0;
  for (usize i = 0; i < static_cast<usize>(digest_size_) / sizeof(Word); ++i) {
    if (sizeof(Word) == 8)
      store_be64(digest_ + 8 * i, s.h[i]);
    else
      store_be32(digest_ + 4 * i, static_cast<u32>(s.h[i]));
  }
}

}  // namespace kz
