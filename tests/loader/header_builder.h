#pragma once
// Builds 4096-byte module file headers field by field for the header tests:
// the PE fields the loader summarises, and the module marker and info area
// that the stamping tool writes into the DOS stub.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/pe_builder.h"
#include "loader/module_header.h"

namespace kz_test {

class HeaderBuilder {
 public:
  static constexpr std::uint32_t kPeOffset = 0x200;

  HeaderBuilder() : bytes_(kz::MODULE_HEADER_SIZE, 0) {
    fields().dos_header(kPeOffset).machine(kz::MACHINE_I386).subsystem(kSubsystemNative);
  }

  // Moves the NT headers (e_lfanew and the signature there); the PE fields
  // below go there, each only where it fits in the header.
  HeaderBuilder& pe(std::uint32_t e) {
    fields().nt_headers(e);
    return *this;
  }
  HeaderBuilder& machine(std::uint16_t m) {
    fields().machine(m);
    return *this;
  }
  HeaderBuilder& time_stamp(std::uint32_t t) {
    fields().time_stamp(t);
    return *this;
  }
  HeaderBuilder& subsystem(std::uint16_t s) {
    fields().subsystem(s);
    return *this;
  }

  // The marker with its zero byte; `last` replaces the zero.
  HeaderBuilder& marker(char last = 0) {
    std::memcpy(&bytes_[kMarker], "VARN module", 11);
    bytes_[kMarker + 11] = static_cast<std::uint8_t>(last);
    return *this;
  }

  // Info entries are appended to the area; its length field follows them
  // unless set explicitly afterwards.
  HeaderBuilder& entry(std::uint32_t type, const std::vector<std::uint8_t>& data,
                       std::uint32_t size_field) {
    std::vector<std::uint8_t> e(8);
    sim::put32(e, 0, type);
    sim::put32(e, 4, size_field);
    e.insert(e.end(), data.begin(), data.end());
    area_.insert(area_.end(), e.begin(), e.end());
    write_area();
    return *this;
  }
  HeaderBuilder& word_entry(std::uint32_t type, std::uint32_t value, std::uint32_t size = 4) {
    std::vector<std::uint8_t> d(size, 0);
    if (size >= 4) sim::put32(d, 0, value);
    return entry(type, d, size);
  }
  HeaderBuilder& text_entry(const std::string& text, bool terminated = true) {
    std::vector<std::uint8_t> d(text.begin(), text.end());
    if (terminated) d.push_back(0);
    return entry(kz::INFO_DESCRIPTION, d, static_cast<std::uint32_t>(d.size()));
  }
  HeaderBuilder& area_length(std::uint32_t length) {
    sim::put32(bytes_, kInfoLength, length);
    return *this;
  }

  const std::uint8_t* data() const { return bytes_.data(); }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  // The module marker and the info area (its length, then its entries).
  static constexpr std::uint32_t kMarker = 0x50;
  static constexpr std::uint32_t kInfoLength = 0x60;
  static constexpr std::uint32_t kInfoArea = 0x64;
  static constexpr std::uint16_t kSubsystemNative = 1;

  sim::PeBuilder fields() { return sim::PeBuilder(bytes_); }
  void write_area() {
    std::memcpy(&bytes_[kInfoArea], area_.data(), area_.size());
    sim::put32(bytes_, kInfoLength, static_cast<std::uint32_t>(area_.size()));
  }

  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint8_t> area_;
};

}  // namespace kz_test
