#include "pe/pe_exports.h"

#include "pe/pe_layout.h"
#include "runtime/byte_window.h"

namespace kz {
namespace {

constexpr u32 EXPORT_DIRECTORY_ENTRY = 0x78;  // from the NT headers: address, size
constexpr u32 EXPORT_DIRECTORY_SIZE = 40;
constexpr uptr MAX_ORDINAL_VALUE = 0xFFFF;  // a name pointer below this is an ordinal

// Offset of element `index` of a table of `width`-byte entries at `table`.
[[nodiscard]] bool element_offset(const ByteWindow& image, u32 table, u32 index, u32 width,
                                  u32* out) {
  if (table > image.size() || index > (image.size() - table) / width) return false;
  *out = table + index * width;
  return image.contains(*out, width);
}

// Compares `name` with the zero-terminated text at `offset` as unsigned
// bytes. False when that text is not terminated inside the image.
[[nodiscard]] bool compare_name(const ByteWindow& image, const char* name, u32 offset, int* order) {
  ByteWindow text;
  if (!image.from(offset, text)) return false;
  for (usize i = 0; i < text.size(); ++i) {
    const u8 theirs = text.data()[i];
    const u8 ours = static_cast<u8>(name[i]);
    if (ours != theirs || ours == 0) {
      *order = ours < theirs ? -1 : (ours > theirs ? 1 : 0);
      return true;
    }
  }
  return false;
}

struct ExportDirectory {
  u32 start;  // relative virtual address and size of the directory
  u32 size;
  u32 ordinal_base;
  u32 function_count;
  u32 name_count;
  u32 functions;  // table addresses
  u32 names;
  u32 name_ordinals;
};

[[nodiscard]] bool read_export_directory(const ByteWindow& image, ExportDirectory* dir) {
  u16 dos_magic = 0, optional_magic = 0;
  u32 nt = 0, signature = 0;
  if (!image.read_u16(0, dos_magic) || dos_magic != DOS_MAGIC) return false;
  if (!image.read_u32(NT_HEADERS_OFFSET_FIELD, nt)) return false;
  if (!image.read_u32(nt, signature) || signature != NT_SIGNATURE) return false;
  if (nt > 0xFFFFFFFFu - EXPORT_DIRECTORY_ENTRY - 4) return false;
  if (!image.read_u16(nt + OPTIONAL_MAGIC_OFFSET, optional_magic) || optional_magic != PE32_MAGIC)
    return false;
  if (!image.read_u32(nt + EXPORT_DIRECTORY_ENTRY, dir->start) ||
      !image.read_u32(nt + EXPORT_DIRECTORY_ENTRY + 4, dir->size))
    return false;
  if (dir->start == 0 || dir->size == 0 || dir->start == nt) return false;
  if (!image.contains(dir->start, EXPORT_DIRECTORY_SIZE)) return false;
  return image.read_u32(dir->start + 16, dir->ordinal_base) &&
         image.read_u32(dir->start + 20, dir->function_count) &&
         image.read_u32(dir->start + 24, dir->name_count) &&
         image.read_u32(dir->start + 28, dir->functions) &&
         image.read_u32(dir->start + 32, dir->names) &&
         image.read_u32(dir->start + 36, dir->name_ordinals);
}

void* function_at(const ByteWindow& image, const ExportDirectory& dir, u32 index) {
  u32 entry = 0, target = 0;
  if (index >= dir.function_count) return nullptr;
  if (!element_offset(image, dir.functions, index, 4, &entry) || !image.read_u32(entry, target))
    return nullptr;
  if (target == 0) return nullptr;
  // Strictly inside the directory: a forwarder ("DLL.Name" text), not code.
  if (target > dir.start && target - dir.start < dir.size) return nullptr;
  if (!image.contains(target, 1)) return nullptr;
  return const_cast<u8*>(image.data() + target);
}

}  // namespace

void* find_export_by_ordinal(const void* image_base, u32 image_size, u32 ordinal) {
  if (!image_base) return nullptr;
  const ByteWindow image(static_cast<const u8*>(image_base), image_size);
  ExportDirectory dir;
  if (!read_export_directory(image, &dir)) return nullptr;
  return function_at(image, dir, ordinal - dir.ordinal_base);
}

void* find_export_by_name(const void* image_base, u32 image_size, const char* name) {
  if (!image_base || !name) return nullptr;
  const ByteWindow image(static_cast<const u8*>(image_base), image_size);
  ExportDirectory dir;
  if (!read_export_directory(image, &dir)) return nullptr;
  // Signed 64-bit bounds: a count of 0 empties the range instead of wrapping.
  i64 low = 0;
  i64 high = i64(dir.name_count) - 1;
  while (low <= high) {
    i64 middle = (low + high) / 2;
    u32 entry = 0, name_offset = 0;
    int order = 0;
    if (!element_offset(image, dir.names, u32(middle), 4, &entry) ||
        !image.read_u32(entry, name_offset) || !compare_name(image, name, name_offset, &order))
      return nullptr;
    if (order == 0) {
      u32 ordinal_entry = 0;
      u16 index = 0;
      if (!element_offset(image, dir.name_ordinals, u32(middle), 2, &ordinal_entry) ||
          !image.read_u16(ordinal_entry, index))
        return nullptr;
      return function_at(image, dir, index);
    }
    if (order < 0)
      high = middle - 1;
    else
      low = middle + 1;
  }
  return nullptr;
}

void* find_export(const void* image_base, u32 image_size, const char* name) {
  uptr value = reinterpret_cast<uptr>(name);
  if (value == 0) return nullptr;
  if (value < MAX_ORDINAL_VALUE)
    return find_export_by_ordinal(image_base, image_size, static_cast<u32>(value));
  return find_export_by_name(image_base, image_size, name);
}

}  // namespace kz
