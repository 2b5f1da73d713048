#pragma once
// Builds 4096-byte module file headers field by field for the header tests.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kz_test {

class HeaderBuilder {
 public:
  static constexpr std::uint32_t kPeOffset = 0x200;

  HeaderBuilder() : bytes_(4096, 0) {
    put16(0, 0x5A4D);
    pe(kPeOffset);
    machine(0x014C);
    subsystem(1);
  }

  HeaderBuilder& pe(std::uint32_t e) {
    put32(0x3C, e);
    pe_ = e;
    if (e <= 4096 - 4) put32(e, 0x4550);
    return *this;
  }
  HeaderBuilder& machine(std::uint16_t m) { return put_pe16(4, m); }
  HeaderBuilder& time_stamp(std::uint32_t t) {
    if (pe_ <= 4096 - 12) put32(pe_ + 8, t);
    return *this;
  }
  HeaderBuilder& subsystem(std::uint16_t s) { return put_pe16(0x5C, s); }

  // The marker with its zero byte; `last` replaces the zero.
  HeaderBuilder& marker(char last = 0) {
    std::memcpy(&bytes_[0x50], "VARN module", 11);
    bytes_[0x5B] = static_cast<std::uint8_t>(last);
    return *this;
  }

  // Info entries are appended to the area; its length field follows them
  // unless set explicitly afterwards.
  HeaderBuilder& entry(std::uint32_t type, const std::vector<std::uint8_t>& data,
                       std::uint32_t size_field) {
    std::vector<std::uint8_t> e(8);
    store32(&e[0], type);
    store32(&e[4], size_field);
    e.insert(e.end(), data.begin(), data.end());
    area_.insert(area_.end(), e.begin(), e.end());
    write_area();
    return *this;
  }
  HeaderBuilder& word_entry(std::uint32_t type, std::uint32_t value, std::uint32_t size = 4) {
    std::vector<std::uint8_t> d(size, 0);
    if (size >= 4) store32(d.data(), value);
    return entry(type, d, size);
  }
  HeaderBuilder& text_entry(const std::string& text, bool terminated = true) {
    std::vector<std::uint8_t> d(text.begin(), text.end());
    if (terminated) d.push_back(0);
    return entry(2, d, static_cast<std::uint32_t>(d.size()));
  }
  HeaderBuilder& area_length(std::uint32_t length) {
    put32(0x60, length);
    return *this;
  }

  const std::uint8_t* data() const { return bytes_.data(); }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  static void store32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void put16(std::size_t at, std::uint16_t v) {
    bytes_[at] = static_cast<std::uint8_t>(v);
    bytes_[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  void put32(std::size_t at, std::uint32_t v) { store32(&bytes_[at], v); }
  HeaderBuilder& put_pe16(std::uint32_t offset, std::uint16_t v) {
    if (pe_ <= 4096 - offset - 2) put16(pe_ + offset, v);
    return *this;
  }
  void write_area() {
    std::memcpy(&bytes_[0x64], area_.data(), area_.size());
    put32(0x60, static_cast<std::uint32_t>(area_.size()));
  }

  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint8_t> area_;
  std::uint32_t pe_ = 0;
};

}  // namespace kz_test
