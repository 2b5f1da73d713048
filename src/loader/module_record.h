#pragma once
// The record of one loaded module: 254 bytes at fixed offsets with no gaps,
// read in place by a loader that takes records over from another instance.
// Addresses are 32-bit words, so the layout exists only in the 32-bit builds.

#include "entry/bridge/module_entry.h"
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

static_assert(sizeof(ModuleRecord) == MODULE_RECORD_SIZE, "fixed record size");

// The interface slot's address, handed to the module's entry as its `out`
// argument (the field is unaligned by design).
inline void** interface_slot(ModuleRecord* record) {
  return reinterpret_cast<void**>(reinterpret_cast<u8*>(record) + 242);
}

// A fresh record from the host: size word set, the number given, all else 0.
// Null when the host refuses the memory.
ModuleRecord* new_module_record(u32 module_number);

}  // namespace kz
