#include "runtime/stack_guard.h"

namespace kz {
void seed_stack_guard(u32) {}
}  // namespace kz
