#pragma once
// The resource table inside a module's "RSRC" resource: a group count at
// offset 4 and, from offset 12 (the table start T), 16-byte groups (type,
// item count, offset of the first item from T) and 24-byte items (id, size,
// data offset from T, second size).

#include "bridge/result.h"
#include "runtime/byte_window.h"

namespace kz {

constexpr usize RESOURCE_TABLE_START = 12;

struct ResourceItem {
  const u8* data;
  u32 size;
};

// Item `id` of the first group of `type`. `table` holds the bytes from T to
// the resource's end; a group, item or item data reaching past it gives
// RESULT_NO_RESOURCES. Otherwise RESULT_NOT_FOUND for an absent or empty
// group or an absent id, RESULT_SIZE_MISMATCH for unequal sizes.
[[nodiscard]] ResultCode find_resource_item(const ByteWindow& table, u32 group_count, u32 type,
                                            u32 id, ResourceItem& item);

}  // namespace kz
