#pragma once
// The record of one loaded module: 254 bytes at fixed offsets with no gaps,
// read in place by a loader that takes records over from another instance.
// Addresses are 32-bit words, so the layout exists only in the 32-bit builds.

#include <stddef.h>

#include "bridge/module_entry.h"
#include "loader/kernel_image.h"
#include "loader/module_info.h"

namespace kz {

constexpr u32 MODULE_RECORD_SIZE = 254;

#pragma pack(push, 1)
struct ModuleRecord {
  u32 size;  // always MODULE_RECORD_SIZE
  ModuleInfo info;
  u8 started;  // 1 when the record stands for a usable module
  KernelImage* image;
  ModuleEntryFn entry;
  void* interface_record;  // set by the module's entry through its `out` slot
  const u8* resource_table;
  u32 group_count;
};
#pragma pack(pop)

// Where another loader instance reads each field.
static_assert(sizeof(ModuleRecord) == MODULE_RECORD_SIZE, "fixed record size");
static_assert(offsetof(ModuleRecord, size) == 0, "record layout");
static_assert(offsetof(ModuleRecord, info.valid) == 4, "record layout");
static_assert(offsetof(ModuleRecord, info.module_number) == 5, "record layout");
static_assert(offsetof(ModuleRecord, info.machine_kind) == 9, "record layout");
static_assert(offsetof(ModuleRecord, info.time_stamp) == 13, "record layout");
static_assert(offsetof(ModuleRecord, info.info_type1) == 17, "record layout");
static_assert(offsetof(ModuleRecord, info.info_type3) == 21, "record layout");
static_assert(offsetof(ModuleRecord, info.description) == 25, "record layout");
static_assert(sizeof(ModuleInfo::description) == 192, "record layout");
static_assert(offsetof(ModuleRecord, info.short_name) == 217, "record layout");
static_assert(sizeof(ModuleInfo::short_name) == 16, "record layout");
static_assert(offsetof(ModuleRecord, started) == 233, "record layout");
static_assert(offsetof(ModuleRecord, image) == 234, "record layout");
static_assert(offsetof(ModuleRecord, entry) == 238, "record layout");
static_assert(offsetof(ModuleRecord, interface_record) == 242, "record layout");
static_assert(offsetof(ModuleRecord, resource_table) == 246, "record layout");
static_assert(offsetof(ModuleRecord, group_count) == 250, "record layout");

// The interface slot's address, handed to the module's entry as its `out`
// argument (the field is unaligned by design).
inline void** interface_slot(ModuleRecord* record) {
  return reinterpret_cast<void**>(reinterpret_cast<u8*>(record) +
                                  offsetof(ModuleRecord, interface_record));
}

// A fresh record from the host: size word set, the number given, all else 0.
// Null when the host refuses the memory.
ModuleRecord* new_module_record(u32 module_number);

}  // namespace kz
