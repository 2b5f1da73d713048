#pragma once
// The host simulator: the host driver's services over POSIX, with checks in
// the manner of the kernel's driver verifier (every allocation tracked, leaks
// and lock misuse reported, failure injection).

#include <cstddef>
#include <string>
#include <vector>

#include "entry/host_call.h"

namespace sim {

using kz::HostWord;
using kz::ResultCode;

// The simulator's HostServiceFn (cdecl, variadic, packed form accepted).
extern "C" kz::ResultCode sim_service(kz::u32 code, ...);

// Forgets all state: memory accounting, locks, injected failures, settings.
// Blocks still allocated are freed and forgotten.
void reset();

struct MemoryStats {
  std::size_t live_blocks = 0;
  std::size_t live_bytes = 0;
  std::size_t allocations = 0;  // successful allocations since reset
};
MemoryStats memory_stats();

// One line per block still allocated ("leak: N bytes, allocation #K").
std::vector<std::string> leak_report();

// Makes the n-th allocation from now fail (1 = the next one); 0 disarms.
void fail_allocation(std::size_t nth);
// Allocations attempted since reset, failed ones included.
std::size_t allocation_attempts();

// Places every block against a guard page so an overrun faults (slow).
void set_guard_pages(bool on);

// Lock misuse seen since reset (release without acquire, destroy while held,
// unknown handle), one line each; and locks still existing.
std::vector<std::string> lock_errors();
std::size_t live_locks();

}  // namespace sim
