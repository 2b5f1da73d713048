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

extern "C" char _end[];

namespace sim {
namespace {

constexpr std::uint32_t kHeaderSize = 0x200;
constexpr std::uint32_t kMappingSize = 0x4000;
constexpr std::uint32_t kNtOffset = 0x40;
constexpr std::uint32_t kOptionalOffset = kNtOffset + 24;

struct ExportImage {
  std::uint8_t* base = nullptr;
  std::uint32_t size = 0;  // from base to the end of the simulator's data
};

void put16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }
void put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
std::uint32_t addr(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// Writes headers and a sorted export table for `entries` into the mapping.
bool build(ExportImage& image, std::vector<RoutineEntry> entries) {
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
  std::uint8_t* b = image.base;
  const std::uint32_t n = static_cast<std::uint32_t>(entries.size());
  const std::uint32_t dir = kHeaderSize, functions = dir + 40, names = functions + 4 * n,
                      ordinals = names + 4 * n;
  std::uint32_t text = ordinals + 2 * n;
  put16(b, 0x5A4D);
  put32(b + 0x3C, kNtOffset);
  put32(b + kNtOffset, 0x00004550);
  put16(b + kNtOffset + 4, 0x014C);
  put16(b + kNtOffset + 20, 0xE0);
  put16(b + kOptionalOffset, 0x10B);
  put32(b + kOptionalOffset + 28, addr(b));
  put32(b + kOptionalOffset + 56, image.size);
  put32(b + kOptionalOffset + 60, kHeaderSize);
  put32(b + kOptionalOffset + 92, 16);
  std::uint8_t* d = b + dir;
  put32(d + 16, 1);  // ordinal base
  put32(d + 20, n);
  put32(d + 24, n);
  put32(d + 28, functions);
  put32(d + 32, names);
  put32(d + 36, ordinals);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t target = addr(reinterpret_cast<void*>(entries[i].address));
    if (target < addr(b) || target - addr(b) >= image.size) return false;
    put32(b + functions + 4 * i, target - addr(b));
    put32(b + names + 4 * i, text);
    put16(b + ordinals + 2 * i, static_cast<std::uint16_t>(i));
    if (text + entries[i].name.size() + 1 > kMappingSize) return false;
    std::memcpy(b + text, entries[i].name.c_str(), entries[i].name.size() + 1);
    text += static_cast<std::uint32_t>(entries[i].name.size() + 1);
  }
  put32(b + kOptionalOffset + 96, dir);         // export directory
  put32(b + kOptionalOffset + 100, text - dir);  // and its size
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
    auto irql = std::find_if(kernel.begin(), kernel.end(), [](auto& e) { return e.name == "KeGetCurrentIrql"; });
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
