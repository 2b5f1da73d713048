#include "host/byte_fields.h"

namespace sim {
namespace {

std::uint32_t load(const std::uint8_t* p, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

bool store(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint32_t value, int width) {
  if (!FieldReader(bytes).contains(offset, static_cast<std::uint64_t>(width))) return false;
  for (int i = 0; i < width; ++i)
    bytes[static_cast<std::size_t>(offset) + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return true;
}

}  // namespace

bool FieldReader::u16(std::uint64_t offset, std::uint16_t& out) const {
  if (!contains(offset, 2)) return false;
  out = static_cast<std::uint16_t>(load(data_ + offset, 2));
  return true;
}

bool FieldReader::u32(std::uint64_t offset, std::uint32_t& out) const {
  if (!contains(offset, 4)) return false;
  out = load(data_ + offset, 4);
  return true;
}

bool put16(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint16_t value) {
  return store(bytes, offset, value, 2);
}

bool put32(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint32_t value) {
  return store(bytes, offset, value, 4);
}

}  // namespace sim
