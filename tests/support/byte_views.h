#pragma once
// ByteViews over test bytes, and back.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/byte_view.h"
#include "tests/support/hex.h"

namespace kz_test {

// A view holding a private copy of the bytes (no buffer for none).
inline kz::ByteView view_of(const std::vector<std::uint8_t>& bytes) {
  kz::ByteView v;
  if (!bytes.empty()) EXPECT_TRUE(v.set_bytes(bytes.data(), static_cast<kz::i32>(bytes.size())));
  return v;
}

inline std::vector<std::uint8_t> bytes_of(const kz::ByteView& v) {
  return v.data() ? std::vector<std::uint8_t>(v.data(), v.data() + v.length())
                  : std::vector<std::uint8_t>();
}

inline std::string to_hex(const kz::ByteView& v) {
  return to_hex(v.data(), v.length() > 0 ? static_cast<std::size_t>(v.length()) : 0);
}

}  // namespace kz_test
