#pragma once
// Flag bits of the start and load flag words.

#include "bridge/types.h"

namespace kz {

constexpr u32 FLAG_EXPLICIT_PATH = 0x100;
constexpr u32 FLAG_EXCEPTION_GUARD = 0x200;
constexpr u32 FLAG_HEADER_ONLY = 0x800;
constexpr u32 FLAG_NO_VERIFY = 0x2000;
constexpr u32 FLAG_FROM_LOADER = 0x4000;

// Start flags that every load inherits.
constexpr u32 INHERITED_START_FLAGS = FLAG_EXCEPTION_GUARD | FLAG_NO_VERIFY;

}  // namespace kz
