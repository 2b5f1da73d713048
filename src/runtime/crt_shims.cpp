// Symbols the compiler may reference on its own inside the freestanding DLL.
// Built into the DLL only; the test builds take them from their C runtime.

#include "bridge/host_memory.h"
#include "runtime/memory.h"
#include "runtime/stack_guard.h"

extern "C" {

void* memcpy(void* dst, const void* src, size_t n) {
  kz::mem_copy(dst, src, n);
  return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
  kz::mem_move(dst, src, n);
  return dst;
}

void* memset(void* dst, int value, size_t n) {
  kz::mem_fill(dst, static_cast<kz::u8>(value), n);
  return dst;
}

int memcmp(const void* a, const void* b, size_t n) { return kz::mem_compare(a, b, n); }

// A pure virtual call is a bug; stop on the spot rather than run on.
void __cxa_pure_virtual() { __builtin_trap(); }

}  // extern "C"

// Deleting destructors of classes with virtual destructors refer to these.
// Everything the loader allocates comes from the host, so they free there.
void operator delete(void* p) noexcept { kz::host_free(p); }
void operator delete(void* p, size_t) noexcept { kz::host_free(p); }

// Stack protection: the canary the compiler checks in every protected frame.
// Seeded from host entropy at the first start (seed_stack_guard); the initial
// value only matters for frames entered before that.
extern "C" {
uintptr_t __stack_chk_guard = 0xBB40E64Eu;

// A smashed frame in the kernel: stop rather than return through it.
__attribute__((noreturn)) void __stack_chk_fail() { __builtin_trap(); }
}

namespace kz {
void seed_stack_guard(u32 seed) {
  // Zero would make the canary trivially forgeable by a string copy.
  __stack_chk_guard = seed ? seed : 0xBB40E64Eu;
}
}  // namespace kz
