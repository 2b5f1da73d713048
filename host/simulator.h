#pragma once
// The host simulator: the host driver's services over POSIX, with checks in
// the manner of the kernel's driver verifier (every allocation tracked, leaks
// and lock misuse reported, failure injection), and a call log tests can read.
//
// Every setting below is forgotten by reset(); the defaults describe a
// well-behaved host that does not serve loader codes and does not verify files.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridge/host_call.h"

namespace sim {

using kz::HostWord;
using kz::ResultCode;

// The simulator's HostServiceFn (cdecl, variadic, packed form accepted). When
// called on the simulated kernel stack it runs the service on the host stack.
extern "C" kz::ResultCode sim_service(kz::u32 code, ...);

// Forgets all state: memory accounting, locks, files, the call log, injected
// failures and settings. Blocks still allocated are freed and forgotten.
void reset();

// ---------------------------------------------------------------- memory
struct MemoryStats {
  std::size_t live_blocks = 0;
  std::size_t live_bytes = 0;
  std::size_t allocations = 0;  // successful allocations since reset
  std::size_t peak_bytes = 0;   // most bytes live at once since reset or reset_peak_memory
};
MemoryStats memory_stats();
// Starts a new peak measurement from the bytes live now.
void reset_peak_memory();

// One line per block still allocated ("leak: N bytes, allocation #K") and per
// file or listing handle still open.
std::vector<std::string> leak_report();

// Makes the n-th allocation from now fail (1 = the next one); 0 disarms.
void fail_allocation(std::size_t nth);
// Allocations attempted since reset, failed ones included.
std::size_t allocation_attempts();

// Places every block against a guard page so an overrun faults, and keeps
// freed blocks inaccessible for a while so a use after free faults (slow).
void set_guard_pages(bool on);

// Fresh blocks are filled with this byte, never cleared; freed ones (outside
// guard-page mode) are overwritten with the other.
constexpr unsigned char kFreshMemoryFill = 0xCD;
constexpr unsigned char kFreedMemoryFill = 0xDD;

// ----------------------------------------------------------------- locks
// Lock misuse seen since reset (release without acquire, destroy while held,
// unknown handle), one line each; and locks still existing.
std::vector<std::string> lock_errors();
std::size_t live_locks();

// ------------------------------------------------------- faults, call log
// Misuse of the host that is not about memory or locks (unknown handles, ...).
std::vector<std::string> faults();

struct Call {
  kz::u32 code = 0;  // without the packed bit; 0 for a kernel routine
  bool packed = false;
  bool array_missing = false;   // packed, with a null array address
  std::vector<HostWord> words;  // the service's argument words (none when missing)
  // The extended processor state routines are logged here too, in order with
  // the services: the routine's name, its arguments as words (a 64-bit mask as
  // two, low first).
  std::string routine;
};
std::vector<Call> call_log();
std::size_t count_calls(kz::u32 code);
std::size_t count_routine_calls(const std::string& routine);
void clear_call_log();
// Benchmarks switch the log off: a log of millions of calls makes every call
// slower as it grows, which would be charged to the code being measured.
void set_call_logging(bool on);

// A packed call with a null array address is refused (7010) unless an
// override, a planned failure or the hook answers it.

// Makes a service answer `result` without doing anything (e.g. 7000 for a
// host that lacks it). std::nullopt restores the service.
void override_service(kz::u32 code, std::optional<ResultCode> result);

// Makes the n-th call of a service from now (1 = the next) answer `result`
// without doing anything; 0 disarms.
void fail_call(kz::u32 code, std::size_t nth, ResultCode result);

// Sees every call before the service does; an answer replaces the service.
using ServiceHook = std::function<std::optional<ResultCode>(kz::u32 code, const HostWord* words)>;
void set_service_hook(ServiceHook hook);

// ----------------------------------------------------------------- files
// Wide paths map to this host folder: a drive letter, "\??\" and leading
// separators are dropped, "\" and "/" both separate, ".." is refused.
void set_root(const std::string& folder);
const std::string& root();
// The host path a wide path maps to; empty when refused.
std::string host_path(const kz::wchar* wide_path);
std::size_t open_handles();
// Listings come in name order, or reversed (to show a caller does not rely on it).
void set_listing_reversed(bool reversed);

// Share modes, by the Windows I/O manager's rule: while a handle is open, a
// use of its file that the handle does not share (reading, writing, deleting
// or renaming it, or replacing it by a rename) is refused, and so is an open
// that would not share a use the handle makes. The host's handles (services
// 3 to 8) share what is set here (FILE_SHARE_* bits; default: reading only);
// kernel handles share what ZwCreateFile was asked for. An image mapped from
// a file keeps it from being written, deleted or replaced, not from being
// renamed (not modelled: on Windows a folder with an open file below it
// cannot be renamed either).
void set_host_file_sharing(std::uint32_t share);
// Off: share modes keep nothing away (to show what the loader does without
// the guarantee). Mapped images are still in use.
void set_sharing_enforced(bool on);
// Another program at work on the machine's files (host paths) while the
// loader runs, held to the same rule: each answers false and changes nothing
// when an open handle does not share what it needs (writing, for a write;
// deleting, for the name that goes and for one a rename replaces) or when an
// image is mapped from the file. A write goes through links; a rename or a
// removal acts on the name itself.
bool write_file_as_other(const std::string& host_path, const std::string& bytes);
bool rename_as_other(const std::string& from, const std::string& to);
bool remove_as_other(const std::string& host_path);

// Wide text helpers for tests.
std::u16string widen(const std::string& utf8);
std::string narrow(const kz::wchar* wide);

// ------------------------------------------------------------------ time
// Service 2002; default: the real clock.
void set_current_time(std::optional<std::int64_t> seconds_since_1970);

// Ten 32-bit fields: second, minute, hour, day, month 0-11, years since 1900,
// three zero fields, fraction.
struct TimeFields {
  std::int32_t field[10];
};
// The conversions behind services 2003 and 2010 (UTC, proleptic Gregorian).
TimeFields seconds_to_fields(std::int64_t seconds);
std::int64_t fields_to_seconds(const TimeFields& fields);

// ----------------------------------------------------- host environment
struct HostVersion {
  std::uint16_t major = 10;
  std::uint8_t minor = 0;
  std::uint16_t build = 19045;
};
// Service 2023; nullopt makes it fail with 7000.
void set_host_version(std::optional<HostVersion> version);

// Services 2040/2045 answer this value (default: a fixed pseudo-random sequence).
void set_entropy(std::optional<std::uint64_t> value);

// Service 2410: the answer for a mode (default 0), and what the host puts in
// the handler slot when it answers 0 (default: leaves it).
void set_guard_answer(std::uint32_t mode, ResultCode answer);
void set_guard_replacement(std::optional<HostWord> handler);
// Service 2064: what the host puts in the filter slot (default: leaves it).
void set_filter_replacement(std::optional<HostWord> filter);
struct GuardRegistration {
  kz::u32 code;  // 2410 or 2064
  kz::u32 mode;
  HostWord slot;   // address given
  HostWord value;  // the slot's content when the call arrived
};
std::vector<GuardRegistration> guard_registrations();

// Service 2065: the answer (default 7000: the host does not verify) and the
// paths it was asked about.
void set_verify_answer(ResultCode answer);
std::vector<std::string> verified_paths();

// Service 2780: the device record handed out (word 1: device object). nullopt
// makes the service fail; a record with word 1 = 0 models a host without one.
void set_device_object(std::optional<HostWord> device_object);
HostWord default_device_object();

// Service 3023 when the loader probes its host (default 7000: not served).
void set_probe_answer(ResultCode answer);
// A host that serves loader codes itself passes 3000-3999 and 60005 to this
// service function (a loader's loader_service, called on the kernel stack);
// null: those codes answer 7000.
void serve_loader_codes_with(kz::HostServiceFn loader_service);

// ----------------------------------------------------- kernel routines
// Service 703 resolves these names to the simulator's stand-ins. Default: all.
void resolve_all_routines();
void resolve_only(const std::vector<std::string>& names);
// Every stand-in but these (a kernel that lacks them).
void resolve_all_but(const std::vector<std::string>& missing);
// Service 703 resolves exactly these names, to these addresses (a test's own
// routines), until one of the two above is called.
void resolve_to(const std::map<std::string, HostWord>& routines);
// Address of a stand-in by name, whether or not 703 resolves it; 0 if none.
HostWord routine_address(const std::string& name);

// Answers of the stand-ins.
// KeGetCurrentIrql: the global level, or queued answers used one per call
// first; the work item thread always runs at PASSIVE_LEVEL. File services,
// 2065, image mapping, resource lookup and ZwCreateFile used while the level
// set here is above PASSIVE_LEVEL are host faults.
void set_irql(std::uint8_t level);
void queue_irql(const std::vector<std::uint8_t>& levels);
// PsGetVersion / RtlGetVersion report this (default 10.0.19045).
struct KernelVersion {
  std::uint32_t major = 10, minor = 0, build = 19045;
};
void set_kernel_version(KernelVersion version);
// ZwQuerySystemInformation class 11: the module list. Default: a kernel entry
// whose range holds MmIsAddressValid and a HAL entry.
struct SystemModule {
  std::uint32_t base = 0;
  std::uint32_t size = 0;
  std::string path;  // e.g. "\SystemRoot\system32\hal.dll"
};
void set_system_modules(std::optional<std::vector<SystemModule>> modules);
// Class 11 answers 0xC0000004 this many times, reporting `needed` as the length.
void set_module_info_mismatch(int times, std::uint32_t needed);
// The value MmSystemRangeStart points to.
void set_system_range_start(std::uint32_t value);
// KeSaveExtendedProcessorState answers `status` (a failure, e.g.
// STATUS_INSUFFICIENT_RESOURCES) without saving; nullopt: it saves. A save
// above DISPATCH_LEVEL, a mask beyond the x87/SSE state (the features this
// kernel enables), a restore that is not the last save of its thread or runs
// at another IRQL are host faults; a save never restored is a leak.
void set_extended_state_save_failure(std::optional<std::int32_t> status);

// -------------------- kernel images, work items, kernel files (32-bit build)
// Images ZwSetSystemInformation class 54 mapped and class 27 has not unmapped
// yet (reported as leaks while mapped).
struct MappedImageInfo {
  std::string path;  // host path
  HostWord base = 0;
  HostWord section = 0;
  std::uint32_t size = 0;
};
std::vector<MappedImageInfo> mapped_images();
// Runs with the host path when class 54 is asked to map a file, before the
// kernel looks at it, even when it maps that name already (a test may swap
// the file here, as an attacker racing the loader would).
void set_image_load_hook(std::function<void(const std::string& host_path)> hook);

// Work items run on a worker thread, on a kernel stack of their own.
void drain_work_items();           // waits until every queued routine has run
void hold_work_items(bool hold);   // while held, queued routines wait
std::size_t pending_work_items();  // queued or running
std::size_t queued_work_items();   // queued, not started yet
std::size_t work_items_run();
// Deepest kernel stack use of any work item routine since reset.
std::size_t work_item_stack_high_water();

// ZwCreateFile calls as made (the loader opens the folders and files of its
// image copies, and holds a module file the host checks).
struct KernelFileCall {
  std::string path;  // host path
  std::uint32_t access = 0, attributes = 0, file_attributes = 0, share = 0, disposition = 0,
                options = 0;
  std::int32_t status = 0;
  bool relative = false;  // named relative to a folder handle
};
std::vector<KernelFileCall> kernel_file_calls();
// Calls of ZwCreateFile, ZwWriteFile and ZwQueryInformationFile since reset;
// the n-th of them from now (1 = the next) answers `status` without doing
// anything; 0 disarms.
std::size_t kernel_file_routine_calls();
void fail_kernel_file_routine(std::size_t nth, std::int32_t status);

}  // namespace sim
