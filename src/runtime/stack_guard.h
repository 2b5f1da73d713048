#pragma once
#include "runtime/types.h"

namespace kz {
// Sets the stack-protection canary (in the DLL; the test builds use their C
// runtime's own canary and ignore the seed).
void seed_stack_guard(u32 seed);
}  // namespace kz
