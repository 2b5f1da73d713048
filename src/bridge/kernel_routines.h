#pragma once
// Windows kernel routines the loader calls, kept in slots that are resolved by
// name at start. Every slot starts out holding a default with the routine's
// signature, so an unresolved routine degrades the loader instead of crashing
// it. The image routines start empty: callers must test them.
//
// 32-bit kernel ABI: NTAPI is stdcall, ObfDereferenceObject is fastcall.

#include "bridge/abi.h"
#include "bridge/result.h"

namespace kz {

using NtStatus = i32;
constexpr NtStatus STATUS_SUCCESS = 0;
constexpr NtStatus STATUS_NOT_IMPLEMENTED = static_cast<NtStatus>(0xC0000002);
constexpr NtStatus STATUS_INFO_LENGTH_MISMATCH = static_cast<NtStatus>(0xC0000004);
constexpr NtStatus STATUS_INVALID_PARAMETER = static_cast<NtStatus>(0xC000000D);
constexpr NtStatus STATUS_IMAGE_ALREADY_LOADED = static_cast<NtStatus>(0xC000010E);

struct UnicodeString {
  u16 length;          // bytes, without terminator
  u16 maximum_length;  // bytes
  wchar* buffer;
};

struct ObjectAttributes;
struct IoStatusBlock;

using KernelHandle = void*;
using WorkItemRoutine = void(KZ_STDCALL*)(void* device_object, void* context);

constexpr u32 SYSTEM_MODULE_INFORMATION = 11;
constexpr u32 SYSTEM_TIME_OF_DAY_INFORMATION = 3;
constexpr u32 SYSTEM_UNLOAD_GDI_DRIVER_INFORMATION = 27;
constexpr u32 SYSTEM_LOAD_GDI_DRIVER_INFORMATION = 54;
constexpr u32 DELAYED_WORK_QUEUE = 1;
constexpr u8 PASSIVE_LEVEL = 0;
constexpr u8 DISPATCH_LEVEL = 2;

// XSTATE_SAVE as the 32-bit kernel lays it out: opaque to the caller, filled
// by KeSaveExtendedProcessorState and read back by the restore. The 64-bit
// builds only ever hand it to the simulator's stand-ins.
struct alignas(8) XStateSave {
  u8 opaque[32];
};
#if defined(__i386__)
static_assert(sizeof(XStateSave) == 32, "XSTATE_SAVE of the 32-bit kernel");
#endif
// The x87/MMX and SSE state (XSTATE_MASK_LEGACY_FLOATING_POINT | _SSE).
constexpr u64 XSTATE_MASK_LEGACY = 0x3;

// The slots. Read without locks after the start has resolved them.
struct KernelRoutines {
  NtStatus(KZ_STDCALL* ZwQuerySystemInformation)(u32 info_class, void* buffer, u32 length,
                                                 u32* return_length);
  i32(KZ_FASTCALL* ObfDereferenceObject)(void* object);
  u8(KZ_STDCALL* PsGetVersion)(u32* major, u32* minor, u32* build, UnicodeString* csd_version);
  NtStatus(KZ_STDCALL* RtlGetVersion)(void* version_information);
  NtStatus(KZ_STDCALL* ZwOpenThreadToken)(KernelHandle thread, u32 access, u8 open_as_self,
                                          KernelHandle* token);
  NtStatus(KZ_STDCALL* ZwOpenProcessToken)(KernelHandle process, u32 access, KernelHandle* token);
  void(KZ_STDCALL* RtlInitUnicodeString)(UnicodeString* destination, const wchar* source);
  u8(KZ_STDCALL* KeGetCurrentIrql)();
  void(KZ_STDCALL* IoFreeWorkItem)(void* work_item);
  void*(KZ_STDCALL* IoAllocateWorkItem)(void* device_object);
  void(KZ_STDCALL* IoQueueWorkItem)(void* work_item, WorkItemRoutine routine, u32 queue_type,
                                    void* context);
  NtStatus(KZ_STDCALL* ZwCreateFile)(KernelHandle* file, u32 desired_access,
                                     ObjectAttributes* attributes, IoStatusBlock* io_status,
                                     i64* allocation_size, u32 file_attributes, u32 share_access,
                                     u32 create_disposition, u32 create_options, void* ea_buffer,
                                     u32 ea_length);
  NtStatus(KZ_STDCALL* ZwClose)(KernelHandle handle);
  u8(KZ_STDCALL* MmIsAddressValid)(void* address);
  // A data export: the address of the kernel's variable holding the lowest
  // system-space address.
  void* const* MmSystemRangeStart;

  // The x87/SSE state around code that uses the XMM registers (Windows 7 and
  // later, IRQL <= DISPATCH_LEVEL). Resolved as a pair: a kernel lacking
  // either keeps both defaults, whose save answers STATUS_NOT_IMPLEMENTED.
  NtStatus(KZ_STDCALL* KeSaveExtendedProcessorState)(u64 mask, XStateSave* save);
  void(KZ_STDCALL* KeRestoreExtendedProcessorState)(XStateSave* save);

  // The image routines: resolved through the host only; empty until then.
  NtStatus(KZ_STDCALL* ZwSetSystemInformation)(u32 info_class, void* buffer, u32 length);
  NtStatus(KZ_STDCALL* LdrAccessResource)(void* image_base, const void* data_entry, void** address,
                                          u32* size);
  NtStatus(KZ_STDCALL* LdrFindResource_U)(void* image_base, const uptr* resource_path, u32 level,
                                          const void** data_entry);
  // What a copy of an image needs beside ZwCreateFile: the attributes of a
  // file or folder held (a link is refused) and writing the copy.
  NtStatus(KZ_STDCALL* ZwQueryInformationFile)(KernelHandle file, IoStatusBlock* io_status,
                                               void* information, u32 length,
                                               u32 information_class);
  NtStatus(KZ_STDCALL* ZwWriteFile)(KernelHandle file, KernelHandle event, void* apc_routine,
                                    void* apc_context, IoStatusBlock* io_status, const void* buffer,
                                    u32 length, const i64* byte_offset, u32* key);
};

// The loader's slots (defaults until the start resolves them).
KernelRoutines& kernel();

// Puts every slot back to its default and the image routines to empty.
void reset_kernel_routine_slots();

// RTL_OSVERSIONINFOW, with the two extra words of the extended record.
struct OsVersionInfo {
  u32 size;  // 276, or 284 for the extended record
  u32 major;
  u32 minor;
  u32 build;
  u32 platform;
  wchar service_pack[128];
  u32 extended[2];  // present only when size is 284
};
static_assert(sizeof(OsVersionInfo) == 284, "fixed layout");
constexpr u32 OS_VERSION_INFO_SIZE = 276;
constexpr u32 OS_VERSION_INFO_EX_SIZE = 284;

}  // namespace kz
