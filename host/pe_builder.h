#pragma once
// Builds PE files and images in memory, or changes built ones, field by field
// at the places pe/pe_layout.h and host/pe_fields.h name: the simulator's
// export images and the tests' files and images. A field that does not lie
// inside the bytes is left unwritten, so headers may point anywhere.

#include <cstdint>
#include <string>
#include <vector>

#include "host/byte_fields.h"
#include "host/pe_fields.h"

namespace sim {

struct ExportName {
  std::string name;
  std::uint16_t function;  // index into the function table
};

// Where exports() put the export directory and its tables.
struct ExportTable {
  bool written = false;  // false: they did not fit, and nothing was written
  std::uint32_t directory = 0;
  std::uint32_t size = 0;  // the directory, its tables and the names
  std::uint32_t functions = 0, names = 0, name_ordinals = 0;
};

class PeBuilder {
 public:
  // Over bytes held elsewhere; the NT headers are where their e_lfanew
  // points, of the form their optional header's magic says.
  explicit PeBuilder(std::vector<std::uint8_t>& bytes);

  // "MZ", then nt_headers(nt).
  PeBuilder& dos_header(std::uint32_t nt);
  PeBuilder& dos_magic(std::uint16_t magic);
  // e_lfanew, and the NT signature there; the fields below go there too.
  PeBuilder& nt_headers(std::uint32_t nt);
  PeBuilder& signature(std::uint32_t signature);
  PeBuilder& machine(std::uint16_t machine);
  PeBuilder& time_stamp(std::uint32_t time_stamp);
  PeBuilder& optional_size(std::uint16_t size);
  // PE32_PLUS_MAGIC moves the data directories to where PE32+ has them.
  PeBuilder& magic(std::uint16_t magic);
  PeBuilder& entry_point(std::uint32_t address);
  PeBuilder& image_base(std::uint32_t base);  // PE32
  PeBuilder& image_size(std::uint32_t size);
  PeBuilder& headers_size(std::uint32_t size);
  PeBuilder& subsystem(std::uint16_t subsystem);
  PeBuilder& directory_count(std::uint32_t count);
  PeBuilder& directory(std::uint32_t index, std::uint32_t address, std::uint32_t size);
  // The header of a certificate table entry at file offset `at` (revision 2.0).
  PeBuilder& certificate_entry(std::uint32_t at, std::uint32_t length, std::uint16_t type);
  // An export directory at `at`, the function, name and ordinal tables and
  // the names behind it (names sorted here), and the export data directory
  // pointing at it.
  ExportTable exports(std::uint32_t at, const std::vector<std::uint32_t>& functions,
                      std::vector<ExportName> names, std::uint32_t ordinal_base);
  // The bytes exports() writes.
  static std::uint64_t export_table_size(std::size_t function_count,
                                         const std::vector<ExportName>& names);

  // Any other field, and fields a test damages.
  PeBuilder& put16(std::uint64_t offset, std::uint16_t value);
  PeBuilder& put32(std::uint64_t offset, std::uint32_t value);

  // Offsets of fields from the start of the bytes.
  std::uint32_t nt() const { return nt_; }
  std::uint64_t optional_header() const { return std::uint64_t{nt_} + kz::NT_OPTIONAL_HEADER; }
  std::uint64_t checksum() const { return optional_header() + kz::OPT_CHECKSUM; }
  std::uint64_t directory_entry(std::uint32_t index) const;
  // Section headers follow the optional header, of the size its field says.
  std::uint64_t section_header(std::uint32_t index) const;

 private:
  std::vector<std::uint8_t>& bytes_;
  std::uint32_t nt_ = 0;
  bool pe32_plus_ = false;
};

}  // namespace sim
