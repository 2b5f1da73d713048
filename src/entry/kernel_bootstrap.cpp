#include "entry/kernel_bootstrap.h"

#include "entry/bridge/host_memory.h"
#include "runtime/char_class.h"
#include "runtime/memory.h"

namespace kz {
namespace {

constexpr u32 FIRST_EXPORT_RESOLVER_MAJOR = 6;  // from major 6 on the host resolves

// SystemModuleInformation: a 32-bit count, then fixed-size entries.
constexpr u32 MODULE_LIST_FIRST_SIZE = 288;
constexpr u32 MODULE_ENTRY_SIZE = 284;
constexpr u32 MODULE_ENTRY_BASE = 8;
constexpr u32 MODULE_ENTRY_SIZE_FIELD = 12;
constexpr u32 MODULE_ENTRY_NAME_OFFSET = 26;  // 16-bit: file name within the path
constexpr u32 MODULE_ENTRY_PATH = 28;
constexpr u32 MODULE_PATH_BYTES = 256;
// Bounds on a kernel that keeps answering "length mismatch".
constexpr int MODULE_LIST_MAX_RETRIES = 16;
constexpr u32 MODULE_LIST_MAX_SIZE = 16u << 20;

u32 load32(const u8* p) {
  u32 v;
  mem_copy(&v, p, sizeof v);
  return v;
}

u16 load16(const u8* p) {
  u16 v;
  mem_copy(&v, p, sizeof v);
  return v;
}

// The module list in host memory; freed with the object.
class ModuleList {
 public:
  ModuleList() = default;
  ~ModuleList() { host_free(buffer_); }
  ModuleList(const ModuleList&) = delete;
  ModuleList& operator=(const ModuleList&) = delete;

  // Queries the kernel, growing the buffer while it reports a length
  // mismatch. False on a failed allocation or any other error.
  bool query() {
    u32 size = MODULE_LIST_FIRST_SIZE;
    for (int retry = 1;; ++retry) {
      buffer_ = static_cast<u8*>(host_alloc(size));
      if (!buffer_) return false;
      size_ = size;
      u32 needed = 0;
      NtStatus status =
          kernel().ZwQuerySystemInformation(SYSTEM_MODULE_INFORMATION, buffer_, size, &needed);
      if (status != STATUS_INFO_LENGTH_MISMATCH) return status >= 0;
      host_free(buffer_);
      buffer_ = nullptr;
      if (retry > MODULE_LIST_MAX_RETRIES) return false;
      size = needed != 0 ? needed : MODULE_LIST_FIRST_SIZE << retry;
      if (size > MODULE_LIST_MAX_SIZE) return false;
    }
  }

  // Entries that both the count and the buffer hold.
  u32 count() const {
    if (size_ < 4) return 0;
    u32 claimed = load32(buffer_);
    u32 room = (size_ - 4) / MODULE_ENTRY_SIZE;
    return claimed < room ? claimed : room;
  }
  const u8* entry(u32 i) const { return buffer_ + 4 + i * MODULE_ENTRY_SIZE; }

 private:
  u8* buffer_ = nullptr;
  u32 size_ = 0;
};

KernelImageRange image_of(const u8* entry) {
  return {reinterpret_cast<const void*>(uptr(load32(entry + MODULE_ENTRY_BASE))),
          load32(entry + MODULE_ENTRY_SIZE_FIELD)};
}

// The kernel image holds MmIsAddressValid and lies in system space.
bool is_kernel_image(const u8* entry) {
  uptr base = load32(entry + MODULE_ENTRY_BASE);
  uptr size = load32(entry + MODULE_ENTRY_SIZE_FIELD);
  uptr routine = reinterpret_cast<uptr>(kernel().MmIsAddressValid);
  uptr system_start = reinterpret_cast<uptr>(*kernel().MmSystemRangeStart);
  return base != 0 && size != 0 && base > system_start && routine >= base &&
         routine - base < size;
}

// The HAL's file name starts with "hal", in any case.
bool is_hal_image(const u8* entry) {
  u32 name_offset = load16(entry + MODULE_ENTRY_NAME_OFFSET);
  if (name_offset >= MODULE_PATH_BYTES) return false;
  const u8* name = entry + MODULE_ENTRY_PATH + name_offset;
  u32 room = MODULE_PATH_BYTES - name_offset;
  static constexpr char PREFIX[] = "hal";
  for (u32 i = 0; i < 3; ++i) {
    if (i >= room || to_lower_ascii(char(name[i])) != PREFIX[i]) return false;
  }
  return true;
}

// Older kernels: find the kernel and HAL images and resolve from their
// export tables. True also when the list cannot be had (the host resolver
// stays); false when the images are not found.
bool switch_to_export_resolver() {
  ModuleList list;
  if (!list.query()) return true;
  const u8* kernel_entry = nullptr;
  const u8* hal_entry = nullptr;
  for (u32 i = 0; i < list.count() && !(kernel_entry && hal_entry); ++i) {
    if (!kernel_entry && is_kernel_image(list.entry(i))) kernel_entry = list.entry(i);
    if (!hal_entry && is_hal_image(list.entry(i))) hal_entry = list.entry(i);
  }
  if (!kernel_entry || !hal_entry) return false;
  KernelImageRange kernel_image = image_of(kernel_entry);
  KernelImageRange hal_image = image_of(hal_entry);
  if (!kernel_image.base || !hal_image.base) return false;
  use_export_resolver(kernel_image, hal_image);
  return true;
}

}  // namespace

bool bootstrap_kernel_routines() {
  KernelRoutines& k = kernel();
  if (void* rtl = resolve_through_host("RtlGetVersion")) {
    set_routine(k.RtlGetVersion, rtl);
  } else if (void* ps = resolve_through_host("PsGetVersion")) {
    set_routine(k.PsGetVersion, ps);
  } else {
    return false;
  }
  void* query = resolve_through_host("ZwQuerySystemInformation");
  void* is_valid = resolve_through_host("MmIsAddressValid");
  if (!query || !is_valid) return false;
  set_routine(k.ZwQuerySystemInformation, query);
  set_routine(k.MmIsAddressValid, is_valid);

  OsVersionInfo version;
  mem_fill(&version, 0, OS_VERSION_INFO_SIZE);
  version.size = OS_VERSION_INFO_SIZE;
  if (k.RtlGetVersion(&version) < 0) return false;
  if (version.major >= FIRST_EXPORT_RESOLVER_MAJOR) return true;
  return switch_to_export_resolver();
}

}  // namespace kz
