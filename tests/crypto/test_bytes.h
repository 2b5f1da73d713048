#pragma once
// Byte helpers shared by the crypto tests.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/hex.h"

namespace kz_test {

using Bytes = std::vector<std::uint8_t>;

// Deterministic filler (xorshift), so failures reproduce.
inline Bytes pseudo_random_bytes(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  std::uint32_t x = seed ? seed : 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

}  // namespace kz_test
