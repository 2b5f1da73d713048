#pragma once
// Small PE files for the image tests: a DOS header, the PE signature, a file
// header and an optional header of either form, and a certificate table where
// the test puts one. Every other byte carries a position-dependent pattern, so
// a byte hashed twice, skipped or moved shows.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/pe_builder.h"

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
inline std::uint32_t checksum_offset(const PeShape& s) {
  return s.nt_offset + kz::NT_OPTIONAL_HEADER + kz::OPT_CHECKSUM;
}
inline std::uint32_t directory_entry_offset(const PeShape& s) {
  const std::uint32_t directories = s.pe32_plus ? kz::OPT64_DIRECTORIES : kz::OPT32_DIRECTORIES;
  return s.nt_offset + kz::NT_OPTIONAL_HEADER + directories +
         kz::DIRECTORY_CERTIFICATE * kz::DIRECTORY_ENTRY_SIZE;
}

inline Bytes build_pe(const PeShape& s) {
  Bytes b(s.file_size);
  for (std::size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8) + 7);
  sim::PeBuilder(b)
      .dos_header(s.nt_offset)
      .optional_size(s.pe32_plus ? sim::PE32_PLUS_OPTIONAL_SIZE : sim::PE32_OPTIONAL_SIZE)
      .magic(s.pe32_plus ? kz::PE32_PLUS_MAGIC : kz::PE32_MAGIC)
      .directory_count(s.directory_count)
      .directory(kz::DIRECTORY_CERTIFICATE, s.table_offset, s.table_size);
  return b;
}

// One certificate table entry header at `at`: length (header included),
// revision 0x200, type.
inline void put_cert_entry(Bytes& b, std::uint32_t at, std::uint32_t length, std::uint16_t type) {
  sim::PeBuilder(b).certificate_entry(at, length, type);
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
