// Kernel and HAL images for older kernels: the loader then resolves routines
// through the images' export tables instead of service 703. Each image is a
// small mapping with PE headers and an export table whose RVAs reach the
// simulator's stand-ins, placed below them so every RVA is positive and the
// kernel image's range holds MmIsAddressValid. As on 32-bit Windows, the
// HAL exports KeGetCurrentIrql and the kernel the rest.

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "host/image_routines.h"
#include "host/pe_builder.h"

extern "C" char _end[];

namespace sim {
namespace {

constexpr std::uint32_t kHeaderSize = 0x200;
constexpr std::uint32_t kMappingSize = 0x4000;
constexpr std::uint32_t kNtOffset = 0x40;

struct ExportImage {
  std::uint8_t* base = nullptr;
  std::uint32_t size = 0;  // from base to the end of the simulator's data
};

std::uint32_t addr(const void* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Writes headers and a sorted export table for `entries` into the mapping.
bool build(ExportImage& image, std::vector<RoutineEntry> entries) {
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
  std::vector<std::uint32_t> functions;
  std::vector<ExportName> names;
  for (const RoutineEntry& e : entries) {
    const std::uint32_t target = addr(reinterpret_cast<void*>(e.address));
    if (target < addr(image.base) || target - addr(image.base) >= image.size) return false;
    names.push_back({e.name, static_cast<std::uint16_t>(functions.size())});
    functions.push_back(target - addr(image.base));
  }
  std::vector<std::uint8_t> bytes(kMappingSize);
  PeBuilder pe(bytes);
  pe.dos_header(kNtOffset)
      .machine(kz::MACHINE_I386)
      .optional_size(PE32_OPTIONAL_SIZE)
      .magic(kz::PE32_MAGIC)
      .image_base(addr(image.base))
      .image_size(image.size)
      .headers_size(kHeaderSize)
      .directory_count(STANDARD_DIRECTORY_COUNT);
  if (!pe.exports(kHeaderSize, functions, names, 1).written) return false;
  std::memcpy(image.base, bytes.data(), bytes.size());
  return true;
}

// Maps at a low address below the simulator's code; null when that fails.
ExportImage make(std::uintptr_t hint, const std::vector<RoutineEntry>& entries) {
  void* m = mmap(reinterpret_cast<void*>(hint), kMappingSize, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return {};
  ExportImage image{static_cast<std::uint8_t*>(m), 0};
  if (addr(_end) <= addr(m) || !(image.size = addr(_end) - addr(m), build(image, entries))) {
    munmap(m, kMappingSize);
    return {};
  }
  return image;
}

struct Images {
  std::once_flag once;
  ExportImage kernel, hal;
};

Images& images() {
  static Images* i = new Images;  // mapped for the life of the process
  std::call_once(i->once, [] {
    std::vector<RoutineEntry> kernel = kernel_routine_entries(), hal;
    for (const auto& group : {kernel_image_entries(), work_item_entries(), kernel_file_entries()})
      kernel.insert(kernel.end(), group.begin(), group.end());
    auto irql = std::find_if(kernel.begin(), kernel.end(),
                             [](auto& e) { return e.name == "KeGetCurrentIrql"; });
    hal.push_back(*irql);
    kernel.erase(irql);
    i->kernel = make(0x01000000, kernel);
    i->hal = make(0x01100000, hal);
  });
  return *i;
}

}  // namespace

std::vector<SystemModule> export_image_modules() {
  const Images& i = images();
  if (!i.kernel.base || !i.hal.base) return {};
  return {{addr(i.kernel.base), i.kernel.size, "\\SystemRoot\\system32\\ntoskrnl.exe"},
          {addr(i.hal.base), i.hal.size, "\\SystemRoot\\system32\\hal.dll"}};
}

}  // namespace sim
