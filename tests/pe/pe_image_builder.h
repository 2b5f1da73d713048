#pragma once
// Builds a PE32 image as mapped (headers and an export directory at their
// virtual addresses) for export lookup tests. Where the tables lie is kept so
// that tests can damage single fields.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/pe_builder.h"

namespace kz_test {

struct PeImage {
  std::vector<uint8_t> bytes;
  uint32_t nt = 0x80;
  sim::ExportTable exports;

  sim::PeBuilder fields() { return sim::PeBuilder(bytes); }
  uint32_t size() const { return uint32_t(bytes.size()); }
};

// `functions`: the address (image offset) of each function index.
// `names`: exported names with their function index; sorted as the format
// requires. The image is `total_size` bytes (at least what the tables need).
inline PeImage build_pe_image(const std::vector<uint32_t>& functions,
                              const std::vector<std::pair<std::string, uint16_t>>& names,
                              uint32_t ordinal_base = 1, uint32_t total_size = 0x1000) {
  constexpr uint32_t kExportDirectory = 0x200;
  std::vector<sim::ExportName> export_names;
  for (const auto& n : names) export_names.push_back({n.first, n.second});
  PeImage img;
  const uint64_t needed =
      kExportDirectory + sim::PeBuilder::export_table_size(functions.size(), export_names);
  img.bytes.assign(std::max<uint64_t>(total_size, needed), 0);
  img.exports = img.fields()
                    .dos_header(img.nt)
                    .machine(kz::MACHINE_I386)
                    .magic(kz::PE32_MAGIC)
                    .directory_count(sim::STANDARD_DIRECTORY_COUNT)
                    .exports(kExportDirectory, functions, export_names, ordinal_base);
  return img;
}

}  // namespace kz_test
