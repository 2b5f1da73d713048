#pragma once
// Little-endian 16- and 32-bit fields at byte offsets, every access checked
// against the bytes' end: the simulator's one way into PE headers and tables.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// Reads fields inside a byte range; a field that does not lie wholly inside
// is not read.
class FieldReader {
 public:
  FieldReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  explicit FieldReader(const std::vector<std::uint8_t>& bytes)
      : FieldReader(bytes.data(), bytes.size()) {}

  bool contains(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  [[nodiscard]] bool u16(std::uint64_t offset, std::uint16_t& out) const;
  [[nodiscard]] bool u32(std::uint64_t offset, std::uint32_t& out) const;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// Stores a field; one that does not lie wholly inside the bytes is not
// written (false).
bool put16(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint16_t value);
bool put32(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint32_t value);

}  // namespace sim
