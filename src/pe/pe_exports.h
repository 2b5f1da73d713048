#pragma once
// Export lookup in a PE32 image mapped at `image_base` (sections at their
// virtual addresses). Every header and table read stays inside the image's
// `image_size` bytes; a table that leaves it makes the lookup fail.

#include "bridge/types.h"

namespace kz {

// The address of the export `name`, or null. A `name` whose value is below
// 0xFFFF is an ordinal instead. Forwarders, exports at address 0 and
// addresses outside the image give null.
void* find_export(const void* image_base, u32 image_size, const char* name);

void* find_export_by_name(const void* image_base, u32 image_size, const char* name);
void* find_export_by_ordinal(const void* image_base, u32 image_size, u32 ordinal);

}  // namespace kz
