#include "entry/kernel_bootstrap.h"

#include "bridge/host_memory.h"
#include "runtime/byte_window.h"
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

// The module list in host memory; freed with the object.
class ModuleList {
 public:
  ModuleList() = default;
  ~ModuleList() { host_free(buffer_); }
  ModuleList(const ModuleList&) = delete;
  ModuleList& operator=(const ModuleList&) = delete;

  // Queries the kernel, growing the buffer while it reports a length
  // mismatch. False on a failed allocation or any other error.
  [[nodiscard]] bool query() {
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

  // The entries that both the count and the buffer hold.
  ByteWindow entries() const {
    ByteWindow list(buffer_, size_);
    u32 claimed = 0;
    if (!list.take_u32(claimed)) return ByteWindow();
    const usize room = list.size() / MODULE_ENTRY_SIZE;
    const usize count = claimed < room ? claimed : room;
    ByteWindow held;
    return list.sub(0, count * MODULE_ENTRY_SIZE, held) ? held : ByteWindow();
  }

 private:
  u8* buffer_ = nullptr;
  u32 size_ = 0;
};

// One entry of the list: where the image lies and its file name's place.
struct ModuleEntry {
  u32 base;
  u32 size;
  u16 name_offset;  // of the file name within the path
  ByteWindow path;  // MODULE_PATH_BYTES of 8-bit path
};

[[nodiscard]] bool take_entry(ByteWindow& entries, ModuleEntry& e) {
  ByteWindow bytes;
  return entries.take_bytes(MODULE_ENTRY_SIZE, bytes) &&
         bytes.read_u32(MODULE_ENTRY_BASE, e.base) &&
         bytes.read_u32(MODULE_ENTRY_SIZE_FIELD, e.size) &&
         bytes.read_u16(MODULE_ENTRY_NAME_OFFSET, e.name_offset) &&
         bytes.sub(MODULE_ENTRY_PATH, MODULE_PATH_BYTES, e.path);
}

KernelImageRange image_of(const ModuleEntry& entry) {
  return {reinterpret_cast<const void*>(uptr(entry.base)), entry.size};
}

// The kernel image holds MmIsAddressValid and lies in system space.
[[nodiscard]] bool is_kernel_image(const ModuleEntry& entry) {
  uptr base = entry.base;
  uptr size = entry.size;
  uptr routine = reinterpret_cast<uptr>(kernel().MmIsAddressValid);
  uptr system_start = reinterpret_cast<uptr>(*kernel().MmSystemRangeStart);
  return base != 0 && size != 0 && base > system_start && routine >= base && routine - base < size;
}

// The HAL's file name starts with "hal", in any case.
[[nodiscard]] bool is_hal_image(const ModuleEntry& entry) {
  static constexpr char PREFIX[] = "hal";
  ByteWindow name;
  if (!entry.path.from(entry.name_offset, name)) return false;
  for (u32 i = 0; i < 3; ++i) {
    u8 c = 0;
    if (!name.read_u8(i, c) || to_lower_ascii(char(c)) != PREFIX[i]) return false;
  }
  return true;
}

// Older kernels: find the kernel and HAL images and resolve from their
// export tables. True also when the list cannot be had (the host resolver
// stays); false when the images are not found.
[[nodiscard]] bool switch_to_export_resolver() {
  ModuleList list;
  if (!list.query()) return true;
  ModuleEntry kernel_entry = {}, hal_entry = {};
  bool kernel_found = false, hal_found = false;
  ByteWindow entries = list.entries();
  ModuleEntry entry;
  while (!(kernel_found && hal_found) && take_entry(entries, entry)) {
    if (!kernel_found && is_kernel_image(entry)) {
      kernel_entry = entry;
      kernel_found = true;
    }
    if (!hal_found && is_hal_image(entry)) {
      hal_entry = entry;
      hal_found = true;
    }
  }
  if (!kernel_found || !hal_found) return false;
  KernelImageRange kernel_image = image_of(kernel_entry);
  KernelImageRange hal_image = image_of(hal_entry);
  if (!kernel_image.base || !hal_image.base) return false;
  use_export_resolver(kernel_image, hal_image);
  return true;
}

}  // namespace

[[nodiscard]] bool bootstrap_kernel_routines() {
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
