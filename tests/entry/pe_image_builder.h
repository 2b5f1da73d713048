#pragma once
// Builds a PE32 image as mapped (headers and an export directory at their
// virtual addresses) for export lookup tests. Offsets are returned so that
// tests can damage single fields.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kz_test {

struct PeImage {
  std::vector<uint8_t> bytes;
  uint32_t nt = 0x80;
  uint32_t directory = 0x200;
  uint32_t directory_size = 0;
  uint32_t functions = 0, names = 0, ordinals = 0;

  void put32(uint32_t offset, uint32_t v) { std::memcpy(&bytes[offset], &v, 4); }
  void put16(uint32_t offset, uint16_t v) { std::memcpy(&bytes[offset], &v, 2); }
  uint32_t get32(uint32_t offset) const {
    uint32_t v;
    std::memcpy(&v, &bytes[offset], 4);
    return v;
  }
  uint32_t size() const { return uint32_t(bytes.size()); }
};

// `functions`: the address (image offset) of each function index.
// `names`: exported names with their function index; sorted here as the
// format requires. The image is `total_size` bytes (at least what the tables need).
inline PeImage build_pe_image(const std::vector<uint32_t>& functions,
                              std::vector<std::pair<std::string, uint16_t>> names,
                              uint32_t ordinal_base = 1, uint32_t total_size = 0x1000) {
  std::sort(names.begin(), names.end());
  PeImage img;
  uint32_t needed = img.directory + 40 + 4 * uint32_t(functions.size()) + 6 * uint32_t(names.size());
  for (const auto& n : names) needed += uint32_t(n.first.size()) + 1;
  img.bytes.assign(std::max(total_size, needed), 0);
  img.put16(0, 0x5A4D);
  img.put32(0x3C, img.nt);
  img.put32(img.nt, 0x00004550);
  img.put16(img.nt + 4, 0x14C);   // i386
  img.put16(img.nt + 0x18, 0x10B);  // PE32
  img.put32(img.nt + 0x74, 16);     // data directories

  img.functions = img.directory + 40;
  img.names = img.functions + 4 * uint32_t(functions.size());
  img.ordinals = img.names + 4 * uint32_t(names.size());
  uint32_t text = img.ordinals + 2 * uint32_t(names.size());
  for (size_t i = 0; i < functions.size(); ++i) img.put32(img.functions + 4 * uint32_t(i), functions[i]);
  for (size_t i = 0; i < names.size(); ++i) {
    img.put32(img.names + 4 * uint32_t(i), text);
    img.put16(img.ordinals + 2 * uint32_t(i), names[i].second);
    std::memcpy(&img.bytes[text], names[i].first.c_str(), names[i].first.size() + 1);
    text += uint32_t(names[i].first.size()) + 1;
  }
  img.directory_size = text - img.directory;
  img.put32(img.nt + 0x78, img.directory);
  img.put32(img.nt + 0x7C, img.directory_size);
  img.put32(img.directory + 16, ordinal_base);
  img.put32(img.directory + 20, uint32_t(functions.size()));
  img.put32(img.directory + 24, uint32_t(names.size()));
  img.put32(img.directory + 28, img.functions);
  img.put32(img.directory + 32, img.names);
  img.put32(img.directory + 36, img.ordinals);
  return img;
}

}  // namespace kz_test
