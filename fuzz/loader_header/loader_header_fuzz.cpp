// Module file headers, export tables and resource tables as an attacker who
// writes module files would shape them: every read must stay inside the
// bytes given (AddressSanitizer reports any other), every walk must end.

#include <cstdint>
#include <cstring>
#include <vector>

#include "bridge/host_call.h"
#include "host/simulator.h"
#include "loader/module_header.h"
#include "loader/resource_table.h"
#include "pe/pe_exports.h"

namespace {

void check_header(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> header(kz::MODULE_HEADER_SIZE, 0);
  std::memcpy(header.data(), data, size < header.size() ? size : header.size());
  kz::ModuleInfo info;
  kz::clear_module_info(info, 13);
  kz::read_header(header.data(), info);
  if (info.valid && info.machine_kind > 3) __builtin_trap();
  std::uint16_t last;
  std::memcpy(&last, reinterpret_cast<const char*>(info.description) + 2 * 95, 2);
  if (last != 0) __builtin_trap();  // the description is always terminated
}

void check_exports(const std::uint8_t* data, std::size_t size) {
  // An exact-size heap copy: a read past the image is an ASan report.
  std::vector<std::uint8_t> image(data, data + size);
  const auto image_size = static_cast<kz::u32>(size);
  const std::uint8_t* end = image.data() + size;
  for (const char* name : {"module_init_entry", "a", "zzzz"}) {
    auto* p = static_cast<const std::uint8_t*>(kz::find_export(image.data(), image_size, name));
    if (p && (p < image.data() || p >= end)) __builtin_trap();
  }
  for (kz::uptr ordinal : {1, 2, 0xFFFE}) {
    auto* p = static_cast<const std::uint8_t*>(
        kz::find_export(image.data(), image_size, reinterpret_cast<const char*>(ordinal)));
    if (p && (p < image.data() || p >= end)) __builtin_trap();
  }
}

void check_resource_table(const std::uint8_t* data, std::size_t size) {
  if (size < 12) return;
  std::vector<std::uint8_t> resource(data, data + size);
  kz::u32 groups, type, id;
  std::memcpy(&groups, &resource[4], 4);
  std::memcpy(&type, &resource[0], 4);
  std::memcpy(&id, &resource[8], 4);
  kz::ByteWindow table(resource.data() + 12, size - 12);
  kz::ResourceItem item{nullptr, 0};
  if (kz::find_resource_item(table, groups, type, id, item) == kz::RESULT_OK) {
    if (item.data < table.data() || item.size > table.size() ||
        static_cast<std::size_t>(item.data - table.data()) > table.size() - item.size)
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool host_set = (kz::set_active_host(sim::sim_service), true);
  (void)host_set;
  check_header(data, size);
  check_exports(data, size);
  check_resource_table(data, size);
  return 0;
}
