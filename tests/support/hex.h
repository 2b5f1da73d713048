#pragma once
// Hex text to bytes and back, for test fixtures written inline.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kz_test {

// Bytes from hex text; anything that is not a hex digit ("30 03 02:01") is
// skipped, and an odd digit at the end is ignored.
inline std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

// Lower-case hex of n bytes.
inline std::string to_hex(const std::uint8_t* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

inline std::string to_hex(const std::vector<std::uint8_t>& b) { return to_hex(b.data(), b.size()); }

}  // namespace kz_test
