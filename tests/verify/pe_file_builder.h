#pragma once
// Small PE files for the image tests, built byte by byte: a DOS header, the
// PE signature, a file header and an optional header of either form, and a
// certificate table where the test puts one. Every other byte carries a
// position-dependent pattern, so a byte hashed twice, skipped or moved shows.

#include <cstdint>
#include <string>
#include <vector>

namespace kz_test {

using Bytes = std::vector<std::uint8_t>;

struct PeShape {
  std::uint32_t file_size = 1024;
  std::uint32_t nt_offset = 0x80;  // e_lfanew
  bool pe32_plus = false;
  std::uint32_t directory_count = 16;
  std::uint32_t table_offset = 0;  // certificate directory entry
  std::uint32_t table_size = 0;
};

// Offsets of the fields the digest leaves out, from the start of the file.
inline std::uint32_t checksum_offset(const PeShape& s) { return s.nt_offset + 88; }
inline std::uint32_t directory_entry_offset(const PeShape& s) {
  return s.nt_offset + (s.pe32_plus ? 168 : 152);
}

inline void put_u16(Bytes& b, std::size_t at, std::uint16_t v) {
  for (int i = 0; i < 2; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

inline Bytes build_pe(const PeShape& s) {
  Bytes b(s.file_size);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8) + 7);
  put_u16(b, 0, 0x5A4D);  // "MZ"
  put_u32(b, 60, s.nt_offset);
  const std::size_t nt = s.nt_offset;
  put_u32(b, nt, 0x00004550);                            // "PE\0\0"
  put_u16(b, nt + 20, s.pe32_plus ? 240 : 224);          // SizeOfOptionalHeader
  put_u16(b, nt + 24, s.pe32_plus ? 0x20B : 0x10B);      // Magic
  put_u32(b, nt + (s.pe32_plus ? 132 : 116), s.directory_count);
  put_u32(b, directory_entry_offset(s), s.table_offset);
  put_u32(b, directory_entry_offset(s) + 4, s.table_size);
  return b;
}

// One certificate table entry header at `at`: length (header included),
// revision 0x200, type.
inline void put_cert_entry(Bytes& b, std::size_t at, std::uint32_t length, std::uint16_t type) {
  put_u32(b, at, length);
  put_u16(b, at + 4, 0x200);
  put_u16(b, at + 6, type);
}

// What the image digest must absorb, the plain way: the whole file without
// the given [offset, offset + length) ranges (ascending, inside the file),
// then zero bytes up to a multiple of 8 of the file's size.
inline Bytes digest_input(const Bytes& file,
                          std::vector<std::pair<std::uint32_t, std::uint32_t>> skipped) {
  Bytes out;
  std::size_t from = 0;
  for (auto [offset, length] : skipped) {
    out.insert(out.end(), file.begin() + from, file.begin() + offset);
    from = std::size_t{offset} + length;
  }
  out.insert(out.end(), file.begin() + from, file.end());
  if (file.size() % 8) out.insert(out.end(), 8 - file.size() % 8, 0);
  return out;
}

inline std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace kz_test
