// The slots and their defaults: each answers as if its routine were missing,
// so that a kernel or host lacking a routine degrades the loader instead of
// crashing it.

#include "bridge/kernel_routines.h"

namespace kz {
namespace {

// The status is negative as an i32, so a caller that tests for >= 0 takes the failure path.
NtStatus KZ_STDCALL default_query_system_information(u32, void*, u32, u32*) {
  return STATUS_NOT_IMPLEMENTED;
}

i32 KZ_FASTCALL default_dereference_object(void*) { return STATUS_NOT_IMPLEMENTED; }

// Answers version 0.0, build 0 and an empty service pack, so the caller reads no uninitialised
// values. Each pointer may be null.
u8 KZ_STDCALL default_ps_get_version(u32* major, u32* minor, u32* build, UnicodeString* csd) {
  if (major) *major = 0;
  if (minor) *minor = 0;
  if (build) *build = 0;
  if (csd) {
    csd->length = 0;
    // maximum_length counts bytes, so the terminator is written only if one whole character fits.
    if (csd->buffer && csd->maximum_length >= sizeof(wchar)) csd->buffer[0] = 0;
  }
  return 0;
}

// RtlGetVersion from PsGetVersion, for kernels without the former.
NtStatus KZ_STDCALL emulate_rtl_get_version(void* record) {
  if (!record) return STATUS_INVALID_PARAMETER;
  auto* info = static_cast<OsVersionInfo*>(record);
  info->platform = 2;  // VER_PLATFORM_WIN32_NT
  // Borrows the record's own array, so the service pack text is written in place, with room for
  // 256 bytes.
  UnicodeString service_pack{0, sizeof info->service_pack, info->service_pack};
  // Called through the slot: a resolved PsGetVersion gives the real version, the default gives
  // zeros.
  kernel().PsGetVersion(&info->major, &info->minor, &info->build, &service_pack);
  // Only the 284-byte record has these two words; for one of 276 bytes the writes would land
  // behind its end.
  if (info->size == OS_VERSION_INFO_EX_SIZE) {
    info->extended[0] = 0;
    info->extended[1] = 0;
  }
  return STATUS_SUCCESS;
}

NtStatus KZ_STDCALL default_open_thread_token(KernelHandle, u32, u8, KernelHandle*) {
  return STATUS_NOT_IMPLEMENTED;
}

NtStatus KZ_STDCALL default_open_process_token(KernelHandle, u32, KernelHandle*) {
  return STATUS_NOT_IMPLEMENTED;
}

void KZ_STDCALL default_init_unicode_string(UnicodeString*, const wchar*) {}

// Lets IRQL checks such as the one in ExtendedStateSave::save pass; there the default save then
// refuses.
u8 KZ_STDCALL default_current_irql() { return PASSIVE_LEVEL; }

void KZ_STDCALL default_free_work_item(void*) {}

// Null tells the caller that there is no item to queue or free.
void* KZ_STDCALL default_allocate_work_item(void*) { return nullptr; }

// Drops the work: the routine is not run, so nothing it would release through its context is
// released.
void KZ_STDCALL default_queue_work_item(void*, WorkItemRoutine, u32, void*) {}

NtStatus KZ_STDCALL default_create_file(KernelHandle*, u32, ObjectAttributes*, IoStatusBlock*, i64*,
                                        u32, u32, u32, u32, void*, u32) {
  return STATUS_NOT_IMPLEMENTED;
}

NtStatus KZ_STDCALL default_close(KernelHandle) { return STATUS_NOT_IMPLEMENTED; }

// Reports every address as invalid, so a caller that tests first does not touch the memory.
u8 KZ_STDCALL default_is_address_valid(void*) { return 0; }

// The negative status keeps ExtendedStateSave from marking its area as saved, and so from
// restoring it.
NtStatus KZ_STDCALL default_save_extended_state(u64, XStateSave*) { return STATUS_NOT_IMPLEMENTED; }

// Never reached: the default save never succeeds.
void KZ_STDCALL default_restore_extended_state(XStateSave*) {}

// Stands in for the kernel's MmSystemRangeStart variable.
void* const g_zero_word = nullptr;

// Filled by position, so the order must match the fields of KernelRoutines. The five nulls at the
// end are the image routines, which callers must test before use.
constexpr KernelRoutines DEFAULT_ROUTINES = {
    default_query_system_information,
    default_dereference_object,
    default_ps_get_version,
    emulate_rtl_get_version,
    default_open_thread_token,
    default_open_process_token,
    default_init_unicode_string,
    default_current_irql,
    default_free_work_item,
    default_allocate_work_item,
    default_queue_work_item,
    default_create_file,
    default_close,
    default_is_address_valid,
    &g_zero_word,
    default_save_extended_state,
    default_restore_extended_state,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Copied from a constant at compile time, so the slots can be called before any start code has
// run.
KernelRoutines g_routines = DEFAULT_ROUTINES;

}  // namespace

KernelRoutines& kernel() { return g_routines; }

// Overwrites all slots without a lock, so no other thread may be calling through them meanwhile.
void reset_kernel_routine_slots() { g_routines = DEFAULT_ROUTINES; }

}  // namespace kz
