// Stand-ins for the Windows kernel routines the loader resolves by name, with
// the real signatures (stdcall; ObfDereferenceObject fastcall). Each one runs
// its work on the host stack when called from the loader's kernel stack.

#include "host/kernel_routines.h"
#include "host/simulator.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "bridge/kernel_routines.h"
#include "host/kernel_stack.h"
#include "host/nt_status.h"
#include "host/services.h"

// Answers the kernel calls for system information, version, tokens, strings, IRQL and extended
// processor state. The answers come from one shared RoutineState, which the setters at the end
// change and reset_kernel_routines() returns to its defaults. Most of that state is guarded by a
// mutex; the IRQL is atomic instead, so it can be read while the mutex is held. Saves of processor
// state are recorded per thread and must be restored last first, and those left over are listed by
// kernel_routine_leaks(), which has to run before a reset clears them.
extern "C" char __executable_start[];
extern "C" char _end[];

namespace sim {
namespace {

// 28 bytes of fields and a 256-byte path.
constexpr std::size_t kModuleEntrySize = 284;
constexpr std::size_t kTimeOfDaySize = 48;

// A readable stand-in for the HAL image (no PE headers, so no exports).
alignas(4096) char g_hal_image[4096];

// The x87 and SSE registers as FXSAVE writes them.
struct alignas(16) FxArea {
  // FXSAVE writes 512 bytes and faults on an address that is not 16-byte aligned.
  unsigned char bytes[512];
};

// One extended processor state saved and not yet restored.
struct ActiveSave {
  // Saves of different threads share one list, so the owner is needed to find a thread's own last
  // save.
  std::thread::id thread;
  const kz::XStateSave* area;
  std::uint8_t irql;
  // Held by pointer so that the area keeps its address and alignment when the list grows.
  std::unique_ptr<FxArea> registers;
};

struct RoutineState {
  std::mutex mu;
  // Atomic so that current_irql() needs no lock; the restore routine calls it with `mu` already
  // held.
  std::atomic<std::uint8_t> irql{0};
  // Levels that sim_KeGetCurrentIrql hands out, one a call, ahead of `irql`; current_irql() does
  // not see them.
  std::deque<std::uint8_t> queued_irql;
  KernelVersion version;
  // Empty optional means the default modules, while an empty list inside it means that no module
  // is loaded.
  std::optional<std::vector<SystemModule>> modules;
  int mismatches = 0;
  std::uint32_t mismatch_needed = 0;
  std::optional<NtStatus> save_failure;
  std::vector<ActiveSave> saves;  // in the order taken
};

RoutineState& state() {
  static RoutineState s;
  return s;
}

// The variable MmSystemRangeStart names (a data export).
void* g_system_range_start = reinterpret_cast<void*>(0x10000);

// Export-carrying images where they can be made; else the simulator's own
// program as the kernel (no exports) and a blank HAL.
std::vector<SystemModule> default_modules() {
  std::vector<SystemModule> with_exports = export_image_modules();
  if (!with_exports.empty()) return with_exports;
  // The linker defines these symbols at the program's two ends, so their addresses are the values
  // and their difference is the size.
  const auto base =
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(__executable_start));
  const auto end = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(_end));
  const auto hal = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(g_hal_image));
  return {{base, end - base, "\\SystemRoot\\system32\\ntoskrnl.exe"},
          {hal, sizeof g_hal_image, "\\SystemRoot\\system32\\hal.dll"}};
}

void put32(unsigned char* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
void put16(unsigned char* p, std::uint16_t v) { std::memcpy(p, &v, 2); }

NtStatus query_modules(unsigned char* buffer, std::uint32_t length, std::uint32_t* return_length) {
  RoutineState& s = state();
  std::vector<SystemModule> modules;
  {
    std::lock_guard<std::mutex> g(s.mu);
    // A forced mismatch comes before any look at the buffer, so even a large enough one is
    // refused. With mismatches at 2, the third call gets the real list.
    if (s.mismatches > 0) {
      --s.mismatches;
      if (return_length) *return_length = s.mismatch_needed;
      return kz::STATUS_INFO_LENGTH_MISMATCH;
    }
    modules = s.modules ? *s.modules : default_modules();
  }
  // Two modules need 4 + 2 * 284 = 572 bytes. The size is reported on failure too, so a caller can
  // allocate that much and ask again.
  const std::size_t needed = 4 + modules.size() * kModuleEntrySize;
  if (return_length) *return_length = static_cast<std::uint32_t>(needed);
  if (!buffer || length < needed) return kz::STATUS_INFO_LENGTH_MISMATCH;
  // Clears the fields not set below and supplies the zero that ends each path.
  std::memset(buffer, 0, needed);
  put32(buffer, static_cast<std::uint32_t>(modules.size()));
  for (std::size_t i = 0; i < modules.size(); ++i) {
    unsigned char* e = buffer + 4 + i * kModuleEntrySize;
    const SystemModule& m = modules[i];
    put32(e + 8, m.base);
    put32(e + 12, m.size);
    put16(e + 20, static_cast<std::uint16_t>(i));
    // At most 255 characters, which leaves the last byte of the 256-byte field as terminator.
    const std::string path = m.path.substr(0, 255);
    const std::size_t slash = path.find_last_of('\\');
    // Offset of the file name within the path: in "\SystemRoot\system32\hal.dll" the last
    // backslash is at 20, so this is 21. Searching the shortened path keeps it inside the field.
    put16(e + 26, static_cast<std::uint16_t>(slash == std::string::npos ? 0 : slash + 1));
    std::memcpy(e + 28, path.data(), path.size());
  }
  return kz::STATUS_SUCCESS;
}

// SYSTEM_TIMEOFDAY_INFORMATION: boot time, current time (100 ns since 1601),
// zone bias, zone id, ... ; a shorter buffer gets the leading part.
NtStatus query_time_of_day(unsigned char* buffer, std::uint32_t length,
                           std::uint32_t* return_length) {
  // A longer buffer is refused without setting return_length; a shorter one succeeds, even at
  // length 0.
  if (length > kTimeOfDaySize) return kz::STATUS_INFO_LENGTH_MISMATCH;
  std::int64_t now = 0;
  // The service takes its arguments as words and writes the seconds through this address.
  HostWord words[1] = {reinterpret_cast<HostWord>(&now)};
  svc_current_time(Args(words, 1));
  unsigned char info[kTimeOfDaySize] = {};
  // Moves seconds since 1970 to a 1601 start, then to 100 ns units: 0 becomes 116444736000000000.
  // The remaining fields, boot time included, stay zero.
  const std::int64_t current = (now + 11644473600LL) * 10000000LL;
  std::memcpy(info + 8, &current, 8);
  if (buffer) std::memcpy(buffer, info, length);
  if (return_length) *return_length = length;
  return kz::STATUS_SUCCESS;
}

// ---- the stand-ins

KZ_SIM_STDCALL NtStatus sim_ZwQuerySystemInformation(kz::u32 info_class, void* buffer,
                                                     kz::u32 length, kz::u32* return_length) {
  return on_host_stack([&] {
    auto* out = static_cast<unsigned char*>(buffer);
    switch (info_class) {
      case kz::SYSTEM_MODULE_INFORMATION:
        return query_modules(out, length, return_length);
      case kz::SYSTEM_TIME_OF_DAY_INFORMATION:
        return query_time_of_day(out, length, return_length);
      default:
        return STATUS_INVALID_INFO_CLASS;
    }
  });
}

KZ_SIM_FASTCALL kz::i32 sim_ObfDereferenceObject(void*) { return 0; }

KZ_SIM_STDCALL kz::u8 sim_PsGetVersion(kz::u32* major, kz::u32* minor, kz::u32* build,
                                       kz::UnicodeString* csd_version) {
  return on_host_stack([&] {
    KernelVersion v;
    {
      std::lock_guard<std::mutex> g(state().mu);
      // Copied under the lock so that the three numbers belong to one setting.
      v = state().version;
    }
    if (major) *major = v.major;
    if (minor) *minor = v.minor;
    if (build) *build = v.build;
    if (csd_version) {
      csd_version->length = 0;
      // An empty string needs no terminator, so one is written just when the buffer has room for a
      // 2-byte character.
      if (csd_version->buffer && csd_version->maximum_length >= 2) csd_version->buffer[0] = 0;
    }
    return kz::u8{0};  // a free (not checked) build
  });
}

// RTL_OSVERSIONINFOW (276 bytes) or RTL_OSVERSIONINFOEXW (284 bytes).
KZ_SIM_STDCALL NtStatus sim_RtlGetVersion(void* version_information) {
  return on_host_stack([&] {
    auto* p = static_cast<unsigned char*>(version_information);
    if (!p) return kz::STATUS_INVALID_PARAMETER;
    std::uint32_t size;
    std::memcpy(&size, p, 4);
    // The caller states the structure's size in its first field; it decides how much is cleared,
    // so an unknown value is refused before anything is written.
    if (size != 276 && size != 284) return kz::STATUS_INVALID_PARAMETER;
    KernelVersion v;
    {
      std::lock_guard<std::mutex> g(state().mu);
      v = state().version;
    }
    // Starts after the size field, which stays as the caller set it. The service pack text is left
    // empty.
    std::memset(p + 4, 0, size - 4);
    put32(p + 4, v.major);
    put32(p + 8, v.minor);
    put32(p + 12, v.build);
    put32(p + 16, 2);             // VER_PLATFORM_WIN32_NT
    if (size == 284) p[282] = 1;  // VER_NT_WORKSTATION
    return kz::STATUS_SUCCESS;
  });
}

KZ_SIM_STDCALL NtStatus sim_ZwOpenThreadToken(kz::KernelHandle, kz::u32, kz::u8,
                                              kz::KernelHandle* token) {
  // Cleared so that a caller ignoring the status does not go on with an old handle.
  if (token) *token = nullptr;
  return STATUS_NO_TOKEN;  // the thread is not impersonating
}

// Gives out one fixed handle and records nothing, so repeated opens return the same value.
KZ_SIM_STDCALL NtStatus sim_ZwOpenProcessToken(kz::KernelHandle, kz::u32, kz::KernelHandle* token) {
  if (!token) return kz::STATUS_INVALID_PARAMETER;
  *token = reinterpret_cast<kz::KernelHandle>(0x7000);
  return kz::STATUS_SUCCESS;
}

// Copies no text: the buffer points at the source, which must outlive the string. "abc" gives
// length 6 and maximum 8; a null source gives 0, 0 and a null buffer.
KZ_SIM_STDCALL void sim_RtlInitUnicodeString(kz::UnicodeString* destination,
                                             const kz::wchar* source) {
  if (!destination) return;
  // The limit of 0x7FFE characters keeps both sizes within 16 bits: 0xFFFC and 0xFFFE. One more
  // character would wrap the maximum length to 0.
  std::size_t n = 0;
  if (source)
    while (source[n] && n < 0x7FFE) ++n;
  destination->length = static_cast<kz::u16>(n * 2);
  destination->maximum_length = static_cast<kz::u16>(source ? n * 2 + 2 : 0);
  destination->buffer = const_cast<kz::wchar*>(source);
}

KZ_SIM_STDCALL kz::u8 sim_KeGetCurrentIrql() {
  return on_host_stack([] {
    // Worker threads answer first, so they do not use up levels queued for the loader's thread.
    if (on_worker_thread()) return kz::u8{kz::PASSIVE_LEVEL};
    RoutineState& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.queued_irql.empty()) {
      std::uint8_t level = s.queued_irql.front();
      s.queued_irql.pop_front();
      return level;
    }
    return kz::u8{s.irql.load()};
  });
}

// Compares with a fixed bound and does not touch the address, so an unmapped one above 0x10000
// also passes.
KZ_SIM_STDCALL kz::u8 sim_MmIsAddressValid(void* address) {
  return reinterpret_cast<std::uintptr_t>(address) >= 0x10000 ? 1 : 0;
}

// A thread id offers no conversion to text other than stream output.
std::string thread_name(std::thread::id id) {
  std::ostringstream out;
  out << id;
  return out.str();
}

// The x87/MMX and SSE state: the features this kernel enables.
constexpr kz::u64 kEnabledFeatures = kz::XSTATE_MASK_LEGACY;

// Saves the thread's x87 and SSE registers for real (FXSAVE), as the kernel
// does for these features, so that the cost of a save is the real one.
KZ_SIM_STDCALL NtStatus sim_KeSaveExtendedProcessorState(kz::u64 mask, kz::XStateSave* area) {
  return on_host_stack([&] {
    log_routine_call("KeSaveExtendedProcessorState",
                     {static_cast<HostWord>(mask), static_cast<HostWord>(mask >> 32),
                      reinterpret_cast<HostWord>(area)});
    const std::uint8_t level = current_irql();
    // DISPATCH_LEVEL itself is allowed; higher levels are a fault.
    if (level > kz::DISPATCH_LEVEL) {
      report_fault("KeSaveExtendedProcessorState at IRQL " + std::to_string(level));
      return kz::STATUS_INVALID_PARAMETER;
    }
    // Asking for no feature is as wrong as asking for one outside the enabled set.
    if (!area || mask == 0 || (mask & ~kEnabledFeatures) != 0) {
      report_fault("KeSaveExtendedProcessorState with mask " + std::to_string(mask) +
                   (area ? "" : " and no save area"));
      return kz::STATUS_INVALID_PARAMETER;
    }
    RoutineState& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    // Comes after the argument checks, so a bad call is still reported while failures are forced.
    // No save is recorded, so the caller must not restore.
    if (s.save_failure) return *s.save_failure;
    ActiveSave save{std::this_thread::get_id(), area, level, std::make_unique<FxArea>()};
    // The registers go to host memory, not to the caller's area, so a restore does not depend on
    // what the caller does to that area.
    asm volatile("fxsave %0" : "=m"(*save.registers));
    std::memset(area, 0x5A, sizeof *area);  // the kernel's bookkeeping: opaque to the caller
    s.saves.push_back(std::move(save));
    return kz::STATUS_SUCCESS;
  });
}

KZ_SIM_STDCALL void sim_KeRestoreExtendedProcessorState(kz::XStateSave* area) {
  on_host_stack([&] {
    log_routine_call("KeRestoreExtendedProcessorState", {reinterpret_cast<HostWord>(area)});
    RoutineState& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    const std::thread::id self = std::this_thread::get_id();
    auto last = s.saves.end();
    // Finds this thread's newest save. If A saves X, B saves Y and A saves Z, A must restore Z
    // before X, and Y does not matter to it.
    for (auto it = s.saves.begin(); it != s.saves.end(); ++it)
      if (it->thread == self) last = it;
    // The end test comes first, as a thread with no save has no entry to compare. On a mismatch
    // the registers and the list stay as they are.
    if (last == s.saves.end() || last->area != area) {
      report_fault(
          "KeRestoreExtendedProcessorState of a state that is not the last one this "
          "thread saved");
      return;
    }
    const std::uint8_t level = current_irql();
    // A different IRQL is reported, but the registers are restored all the same.
    if (level != last->irql)
      report_fault("KeRestoreExtendedProcessorState at IRQL " + std::to_string(level) +
                   ", saved at " + std::to_string(last->irql));
    asm volatile("fxrstor %0" : : "m"(*last->registers));
    s.saves.erase(last);
  });
}

}  // namespace

// Pairs the names with addresses. MmSystemRangeStart is the address of a variable, so the caller
// reads the value through it and sees later changes.
std::vector<RoutineEntry> kernel_routine_entries() {
  return {
      {"ZwQuerySystemInformation", reinterpret_cast<HostWord>(&sim_ZwQuerySystemInformation)},
      {"ObfDereferenceObject", reinterpret_cast<HostWord>(&sim_ObfDereferenceObject)},
      {"PsGetVersion", reinterpret_cast<HostWord>(&sim_PsGetVersion)},
      {"RtlGetVersion", reinterpret_cast<HostWord>(&sim_RtlGetVersion)},
      {"ZwOpenThreadToken", reinterpret_cast<HostWord>(&sim_ZwOpenThreadToken)},
      {"ZwOpenProcessToken", reinterpret_cast<HostWord>(&sim_ZwOpenProcessToken)},
      {"RtlInitUnicodeString", reinterpret_cast<HostWord>(&sim_RtlInitUnicodeString)},
      {"KeGetCurrentIrql", reinterpret_cast<HostWord>(&sim_KeGetCurrentIrql)},
      {"MmIsAddressValid", reinterpret_cast<HostWord>(&sim_MmIsAddressValid)},
      {"MmSystemRangeStart", reinterpret_cast<HostWord>(&g_system_range_start)},
      {"KeSaveExtendedProcessorState",
       reinterpret_cast<HostWord>(&sim_KeSaveExtendedProcessorState)},
      {"KeRestoreExtendedProcessorState",
       reinterpret_cast<HostWord>(&sim_KeRestoreExtendedProcessorState)},
  };
}

void reset_kernel_routines() {
  RoutineState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.irql = 0;
  s.queued_irql.clear();
  s.version = KernelVersion{};
  s.modules.reset();
  s.mismatches = 0;
  s.mismatch_needed = 0;
  s.save_failure.reset();
  // Forgets open saves without loading their registers back.
  s.saves.clear();
  g_system_range_start = reinterpret_cast<void*>(0x10000);
}

std::vector<std::string> kernel_routine_leaks() {
  RoutineState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  std::vector<std::string> out;
  for (const ActiveSave& save : s.saves)
    out.push_back("extended processor state saved and never restored (thread " +
                  thread_name(save.thread) + ", IRQL " + std::to_string(save.irql) + ")");
  return out;
}

// Stays in force for later saves until set again; an empty optional lets them succeed.
void set_extended_state_save_failure(std::optional<std::int32_t> status) {
  std::lock_guard<std::mutex> g(state().mu);
  state().save_failure = status;
}

// One level shared by the threads that are not workers, not one per thread.
void set_irql(std::uint8_t level) { state().irql = level; }

std::uint8_t current_irql() { return on_worker_thread() ? kz::PASSIVE_LEVEL : state().irql.load(); }

// Only reports; it returns nothing, so the calling routine does not branch on the outcome.
void require_passive_level(const char* what) {
  const std::uint8_t level = current_irql();
  if (level != kz::PASSIVE_LEVEL)
    report_fault(std::string(what) + " at IRQL " + std::to_string(level));
}

// Adds behind levels still waiting. After {0, 2}, the next two queries return 0 and 2, and the
// third returns the set level.
void queue_irql(const std::vector<std::uint8_t>& levels) {
  std::lock_guard<std::mutex> g(state().mu);
  state().queued_irql.insert(state().queued_irql.end(), levels.begin(), levels.end());
}

void set_kernel_version(KernelVersion version) {
  std::lock_guard<std::mutex> g(state().mu);
  state().version = version;
}

void set_system_modules(std::optional<std::vector<SystemModule>> modules) {
  std::lock_guard<std::mutex> g(state().mu);
  state().modules = std::move(modules);
}

// `needed` is passed to the caller as it is, so it need not match the real list size. A count of
// zero or less turns the forced failures off.
void set_module_info_mismatch(int times, std::uint32_t needed) {
  std::lock_guard<std::mutex> g(state().mu);
  state().mismatches = times;
  state().mismatch_needed = needed;
}

// Changes the exported variable itself, without the mutex, as callers read it directly.
void set_system_range_start(std::uint32_t value) {
  g_system_range_start = reinterpret_cast<void*>(static_cast<std::uintptr_t>(value));
}

}  // namespace sim
