// Placeholder entry point until the lifecycle lands.
#include "entry/result.h"
#include "runtime/abi.h"

extern "C" KZ_EXPORT kz::u32 KZ_CDECL module_init_entry(kz::u32, kz::u32, kz::u32, kz::u32, kz::u32,
                                                        kz::u32, kz::u32) {
  return kz::RESULT_UNSUPPORTED;
}
