#include "host/pe_builder.h"

#include <algorithm>
#include <cstring>

namespace sim {

PeBuilder::PeBuilder(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {
  const FieldReader reader(bytes_);
  std::uint16_t magic = 0;
  if (!reader.u32(kz::NT_HEADERS_OFFSET_FIELD, nt_)) nt_ = 0;
  pe32_plus_ = reader.u16(optional_header() + kz::OPT_MAGIC, magic) && magic == kz::PE32_PLUS_MAGIC;
}

PeBuilder& PeBuilder::put16(std::uint64_t offset, std::uint16_t value) {
  sim::put16(bytes_, offset, value);
  return *this;
}

PeBuilder& PeBuilder::put32(std::uint64_t offset, std::uint32_t value) {
  sim::put32(bytes_, offset, value);
  return *this;
}

PeBuilder& PeBuilder::dos_header(std::uint32_t nt) {
  return dos_magic(kz::DOS_MAGIC).nt_headers(nt);
}

PeBuilder& PeBuilder::dos_magic(std::uint16_t magic) { return put16(0, magic); }

PeBuilder& PeBuilder::nt_headers(std::uint32_t nt) {
  put32(kz::NT_HEADERS_OFFSET_FIELD, nt);
  nt_ = nt;
  return signature(kz::NT_SIGNATURE);
}

PeBuilder& PeBuilder::signature(std::uint32_t signature) { return put32(nt_, signature); }

PeBuilder& PeBuilder::machine(std::uint16_t machine) {
  return put16(std::uint64_t{nt_} + kz::NT_MACHINE, machine);
}

PeBuilder& PeBuilder::time_stamp(std::uint32_t time_stamp) {
  return put32(std::uint64_t{nt_} + NT_TIME_STAMP, time_stamp);
}

PeBuilder& PeBuilder::optional_size(std::uint16_t size) {
  return put16(std::uint64_t{nt_} + kz::NT_OPTIONAL_SIZE, size);
}

PeBuilder& PeBuilder::magic(std::uint16_t magic) {
  pe32_plus_ = magic == kz::PE32_PLUS_MAGIC;
  return put16(optional_header() + kz::OPT_MAGIC, magic);
}

PeBuilder& PeBuilder::entry_point(std::uint32_t address) {
  return put32(optional_header() + OPT_ENTRY_POINT, address);
}

PeBuilder& PeBuilder::image_base(std::uint32_t base) {
  return put32(optional_header() + kz::OPT_IMAGE_BASE, base);
}

PeBuilder& PeBuilder::image_size(std::uint32_t size) {
  return put32(optional_header() + OPT_SIZE_OF_IMAGE, size);
}

PeBuilder& PeBuilder::headers_size(std::uint32_t size) {
  return put32(optional_header() + kz::OPT_SIZE_OF_HEADERS, size);
}

PeBuilder& PeBuilder::subsystem(std::uint16_t subsystem) {
  return put16(optional_header() + OPT_SUBSYSTEM, subsystem);
}

PeBuilder& PeBuilder::directory_count(std::uint32_t count) {
  const std::uint32_t field = pe32_plus_ ? kz::OPT64_DIRECTORY_COUNT : kz::OPT32_DIRECTORY_COUNT;
  return put32(optional_header() + field, count);
}

std::uint64_t PeBuilder::directory_entry(std::uint32_t index) const {
  return optional_header() + (pe32_plus_ ? kz::OPT64_DIRECTORIES : kz::OPT32_DIRECTORIES) +
         std::uint64_t{index} * kz::DIRECTORY_ENTRY_SIZE;
}

PeBuilder& PeBuilder::directory(std::uint32_t index, std::uint32_t address, std::uint32_t size) {
  return put32(directory_entry(index), address).put32(directory_entry(index) + 4, size);
}

std::uint64_t PeBuilder::section_header(std::uint32_t index) const {
  std::uint16_t optional = 0;
  if (!FieldReader(bytes_).u16(std::uint64_t{nt_} + kz::NT_OPTIONAL_SIZE, optional)) optional = 0;
  return optional_header() + optional + std::uint64_t{index} * kz::SECTION_HEADER_SIZE;
}

PeBuilder& PeBuilder::certificate_entry(std::uint32_t at, std::uint32_t length,
                                        std::uint16_t type) {
  return put32(std::uint64_t{at} + CERTIFICATE_LENGTH, length)
      .put16(std::uint64_t{at} + CERTIFICATE_REVISION, CERTIFICATE_REVISION_2)
      .put16(std::uint64_t{at} + CERTIFICATE_TYPE, type);
}

std::uint64_t PeBuilder::export_table_size(std::size_t function_count,
                                           const std::vector<ExportName>& names) {
  // The directory, a 32-bit address per function, and per name a 32-bit
  // address, a 16-bit index and the text with its zero.
  std::uint64_t size = EXPORT_DIRECTORY_SIZE + 4 * std::uint64_t{function_count} +
                       (4 + 2) * std::uint64_t{names.size()};
  for (const ExportName& n : names) size += n.name.size() + 1;
  return size;
}

ExportTable PeBuilder::exports(std::uint32_t at, const std::vector<std::uint32_t>& functions,
                               std::vector<ExportName> names, std::uint32_t ordinal_base) {
  std::sort(names.begin(), names.end(), [](const ExportName& a, const ExportName& b) {
    return a.name != b.name ? a.name < b.name : a.function < b.function;
  });
  ExportTable table;
  const std::uint64_t size = export_table_size(functions.size(), names);
  if (!FieldReader(bytes_).contains(at, size)) return table;

  const std::uint64_t functions_at = std::uint64_t{at} + EXPORT_DIRECTORY_SIZE;
  const std::uint64_t names_at = functions_at + 4 * std::uint64_t{functions.size()};
  const std::uint64_t ordinals_at = names_at + 4 * std::uint64_t{names.size()};
  table.written = true;
  table.directory = at;
  table.functions = static_cast<std::uint32_t>(functions_at);
  table.names = static_cast<std::uint32_t>(names_at);
  table.name_ordinals = static_cast<std::uint32_t>(ordinals_at);
  table.size = static_cast<std::uint32_t>(size);
  std::uint32_t text = static_cast<std::uint32_t>(ordinals_at + 2 * names.size());
  for (std::size_t i = 0; i < functions.size(); ++i) put32(functions_at + 4 * i, functions[i]);
  for (std::size_t i = 0; i < names.size(); ++i) {
    put32(names_at + 4 * i, text);
    put16(ordinals_at + 2 * i, names[i].function);
    std::memcpy(&bytes_[text], names[i].name.c_str(), names[i].name.size() + 1);
    text += static_cast<std::uint32_t>(names[i].name.size() + 1);
  }
  put32(std::uint64_t{at} + EXPORT_ORDINAL_BASE, ordinal_base);
  put32(std::uint64_t{at} + EXPORT_FUNCTION_COUNT, static_cast<std::uint32_t>(functions.size()));
  put32(std::uint64_t{at} + EXPORT_NAME_COUNT, static_cast<std::uint32_t>(names.size()));
  put32(std::uint64_t{at} + EXPORT_FUNCTIONS, table.functions);
  put32(std::uint64_t{at} + EXPORT_NAMES, table.names);
  put32(std::uint64_t{at} + EXPORT_NAME_ORDINALS, table.name_ordinals);
  directory(kz::DIRECTORY_EXPORT, table.directory, table.size);
  return table;
}

}  // namespace sim
