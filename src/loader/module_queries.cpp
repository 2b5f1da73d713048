// Services that answer from a loaded module's record: 3021, 3022, 3024,
// 3029, 3032. Optional outputs are skipped when their slot is 0.

#include "loader/module_queries.h"
#include "bridge/host_time.h"
#include "loader/module_registry.h"
#include "loader/module_resources.h"
#include "loader/resource_table.h"
#include "runtime/memory.h"

namespace kz {

namespace {

ModuleRecord* record_argument(HostWord word) { return reinterpret_cast<ModuleRecord*>(word); }

void put(HostWord slot, HostWord value) {
  if (slot) *reinterpret_cast<HostWord*>(slot) = value;
}

HostWord address_of(const void* p) { return reinterpret_cast<HostWord>(p); }

// The build date and time from the image's time stamp, broken down by the
// host: (year << 16) + (month << 8) + day and (hours << 16) + (minutes << 8)
// + seconds. Without a host the fields stay 0.
void build_date_and_time(const ModuleRecord& record, u32& date, u32& time) {
  TimeFields fields = {};
  (void)host_time_to_fields(record.info.time_stamp, fields);  // without an answer: zeros
  date = ((u32(fields.year) + 1900) << 16) + ((u32(fields.month) + 1) << 8) + u32(fields.day);
  time = (u32(fields.hour) << 16) + (u32(fields.minute) << 8) + u32(fields.second);
}

// Outputs a1 ... a6 of 3022 and 3024.
void answer_info(const ModuleRecord& record, const HostWord* out) {
  put(out[0], address_of(record.info.description));
  put(out[1], record.info.info_type3);
  put(out[2], record.info.info_type1);
  if (out[3] || out[4]) {
    u32 date, time;
    build_date_and_time(record, date, time);
    put(out[3], date);
    put(out[4], time);
  }
  put(out[5], address_of(record.info.short_name));
}

// The resource table's bytes, bounded by the "RSRC" resource that holds it,
// found again in the image: the record keeps no size. False without a table.
[[nodiscard]] bool resource_table_window(const ModuleRecord& record, ByteWindow& table) {
  if (!record.resource_table || !record.group_count || !record.image) return false;
  ResourceData resource = find_resource(*record.image, RESOURCE_TABLE_NAME);
  if (resource.size < RESOURCE_TABLE_START ||
      resource.address + RESOURCE_TABLE_START != record.resource_table)
    return false;
  return ByteWindow(resource.address, resource.size).from(RESOURCE_TABLE_START, table);
}

}  // namespace

[[nodiscard]] ResultCode svc_get_module_service(const HostWord* a) {
  ModuleRecord* record = record_argument(a[0]);
  if (!record || !a[1]) return RESULT_BAD_ARGUMENT;
  void* interface_record;
  mem_copy(&interface_record, interface_slot(record), sizeof interface_record);
  put(a[1], interface_record ? static_cast<const HostWord*>(interface_record)[2] : 0);
  return RESULT_OK;
}

[[nodiscard]] ResultCode svc_get_module_info(const HostWord* a) {
  ModuleRecord* record = record_argument(a[0]);
  if (!record) return RESULT_BAD_ARGUMENT;
  answer_info(*record, a + 1);
  return RESULT_OK;
}

[[nodiscard]] ResultCode svc_find_module_info(const HostWord* a) {
  HostLockGuard guard(registry_lock());
  ModuleRecord* record = registry_find(module_registry(), static_cast<u32>(a[0]));
  if (!record) return RESULT_NOT_FOUND;
  answer_info(*record, a + 1);
  return RESULT_OK;
}

[[nodiscard]] ResultCode svc_get_module_identity(const HostWord* a) {
  ModuleRecord* record = record_argument(a[0]);
  if (!record) return RESULT_BAD_ARGUMENT;
  put(a[1], record->info.module_number);
  put(a[2], record->info.machine_kind);
  put(a[3], address_of(record->info.short_name));
  return RESULT_OK;
}

[[nodiscard]] ResultCode svc_get_resource(const HostWord* a) {
  ModuleRecord* record = record_argument(a[0]);
  if (!record || !a[3]) return RESULT_BAD_ARGUMENT;
  if (!record->resource_table || !record->group_count) return RESULT_NO_RESOURCES;
  ByteWindow table;
  if (!resource_table_window(*record, table)) return RESULT_NO_RESOURCES;
  ResourceItem item;
  ResultCode result = find_resource_item(table, record->group_count, static_cast<u32>(a[1]),
                                         static_cast<u32>(a[2]), item);
  if (result != RESULT_OK) return result;
  put(a[3], address_of(item.data));
  put(a[4], item.size);
  return RESULT_OK;
}

}  // namespace kz
