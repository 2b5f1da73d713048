#pragma once
// A hash context that keeps every byte it is given, so a test can compare
// what a digest absorbed with what it should have, byte for byte. Its
// "digest" is the count of bytes absorbed, little-endian in 8 bytes.

#include <cstdint>
#include <vector>

#include "crypto/hash_context.h"

namespace kz_test {

class RecordingHash final : public kz::HashContext {
 public:
  void init() override {
    absorbed.clear();
    finished = false;
  }
  void update(const kz::u8* data, kz::usize offset, kz::usize length) override {
    if (data) absorbed.insert(absorbed.end(), data + offset, data + offset + length);
  }
  void finish(const kz::u8* data, kz::usize offset, kz::usize length) override {
    update(data, offset, length);
    const std::uint64_t size = absorbed.size();  // size_t may be 32 bits wide
    for (int i = 0; i < 8; ++i) digest_[i] = static_cast<kz::u8>(size >> (8 * i));
    finished = true;
  }
  const kz::u8* digest() override { return digest_; }
  kz::i32 digest_size() const override { return 8; }
  kz::i32 algorithm_id() const override { return kz::HASH_NONE; }

  std::vector<std::uint8_t> absorbed;
  bool finished = false;

 private:
  kz::u8 digest_[8] = {};
};

}  // namespace kz_test
