#pragma once
#include "bridge/types.h"

namespace kz {
// Sets the stack-protection canary (in the DLL; the test builds use their C
// runtime's own canary and ignore the seed).
void seed_stack_guard(u32 seed);
}  // namespace kz

// For functions that are on the stack while the canary is reseeded: a check
// on their return would compare against the new value and stop the machine.
#if __has_attribute(no_stack_protector)
#define KZ_NO_STACK_PROTECTOR __attribute__((no_stack_protector, noinline))
#else
#define KZ_NO_STACK_PROTECTOR __attribute__((noinline))
#endif
