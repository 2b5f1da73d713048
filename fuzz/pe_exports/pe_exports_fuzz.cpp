// Export lookup on hostile images: the input is the mapped image itself, in a
// block of exactly its size, so every read past it is caught. The first byte
// picks a query; an answer must lie inside the image.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "pe/pe_exports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0x100000) return 0;
  uint8_t selector = data[0];
  std::unique_ptr<uint8_t[]> image(new uint8_t[size]);
  std::memcpy(image.get(), data, size);
  uint32_t image_size = uint32_t(size);

  static const char* const kNames[] = {"module_init_entry", "A", "", "ZwClose", "\xff\xff"};
  void* found[3];
  found[0] = kz::find_export(image.get(), image_size, kNames[selector % 5]);
  found[1] = kz::find_export_by_ordinal(image.get(), image_size, selector);
  // A name taken from the image's own bytes reaches the successful matches.
  size_t start = (size_t(selector) * 7) % size;
  char name[32] = {};
  for (size_t i = 0; i + 1 < sizeof name && start + i < size && data[start + i]; ++i)
    name[i] = char(data[start + i]);
  found[2] = kz::find_export_by_name(image.get(), image_size, name);

  for (void* f : found) {
    if (!f) continue;
    auto* p = static_cast<uint8_t*>(f);
    if (p < image.get() || p >= image.get() + size) std::abort();
  }
  return 0;
}
