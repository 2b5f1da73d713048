#include "loader/module_start.h"

#include "bridge/host_files.h"
#include "bridge/host_memory.h"
#include "loader/image_mapping.h"
#include "loader/module_header.h"
#include "loader/module_resources.h"
#include "loader/resource_table.h"
#include "pe/pe_exports.h"
#include "runtime/memory.h"

namespace kz {

namespace {

void set_resource_table(ModuleRecord* record, const KernelImage& image) {
  ResourceData table = find_resource(image, RESOURCE_TABLE_NAME);
  if (table.size < RESOURCE_TABLE_START) return;
  u32 group_count = 0;
  if (!ByteWindow(table.address, table.size).read_u32(4, group_count)) return;
  record->resource_table = table.address + RESOURCE_TABLE_START;
  record->group_count = group_count;
}

// The slot lies at an odd offset in the record: read and written bytewise.
void* read_interface_slot(ModuleRecord* record) {
  void* value;
  mem_copy(&value, interface_slot(record), sizeof value);
  return value;
}

void write_interface_slot(ModuleRecord* record, void* value) {
  mem_copy(interface_slot(record), &value, sizeof value);
}

}  // namespace

void map_and_start(ModuleRecord* record, const ModulePath& path, u32 flags, HostServiceFn service,
                   LoaderInterface* interface) {
  const u32 requested = record->info.module_number;
  KernelImage* image = map_image(path, flags);
  if (!image) return;
  record->image = image;

  const u8* base = static_cast<const u8*>(image->image_base);
  if (!base || image->image_size < MODULE_HEADER_SIZE) return;
  read_header(base, record->info);
  if (!record->info.valid || record->info.module_number != requested) return;

  set_resource_table(record, *image);
  auto entry =
      reinterpret_cast<ModuleEntryFn>(find_export(base, image->image_size, "module_init_entry"));
  record->entry = entry;
  if (!entry) return;
  ResourceData data = find_resource(*image, RESOURCE_DATA_NAME);

  if (interface) write_interface_slot(record, interface);
  ResultCode result =
      entry(REASON_START, interface_slot(record), data.address, data.size, service, flags, record);
  if (result != RESULT_OK) return;
  if (read_interface_slot(record)) {
    record->started = 1;
    return;
  }
  // Started but unusable: stop it before its image is given back.
  entry(REASON_STOP, 0, 0, 0, 0, 0, 0);
}

void read_header_only(ModuleRecord* record, const wchar* path) {
  auto* header = static_cast<u8*>(host_alloc(MODULE_HEADER_SIZE));
  if (!header) return;
  mem_fill(header, 0, MODULE_HEADER_SIZE);
  HostWord file;
  if (host_open_file(path, ACCESS_READ, DISPOSITION_EXISTING, file)) {
    u32 read;
    if (host_read_file(file, header, MODULE_HEADER_SIZE, read) && read == MODULE_HEADER_SIZE)
      read_header(header, record->info);
    host_close_file(file);
  }
  host_free(header);
  record->started = record->info.valid;
}

}  // namespace kz
