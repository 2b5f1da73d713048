#pragma once
// MD5 (RFC 1321).

#include "crypto/hash_context.h"

namespace kz {

class Md5Context final : public HashContext {
 public:
  Md5Context() { init(); }
  void init() override;
  void update(const u8* data, usize offset, usize length) override;
  void finish(const u8* data, usize offset, usize length) override;
  const u8* digest() override { return digest_; }
  i32 digest_size() const override { return 16; }
  i32 algorithm_id() const override { return HASH_MD5; }

 private:
  u32 state_[4];
  u32 bits_low_;
  u32 bits_high_;
  u8 block_[64];
  u8 digest_[16];
};

// Compresses `count` 64-byte blocks into the four chaining words.
void md5_compress(u32 state[4], const u8* blocks, usize count);

}  // namespace kz
