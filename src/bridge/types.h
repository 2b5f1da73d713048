#pragma once
// Fixed-width integer names used throughout the loader.

#include <stddef.h>
#include <stdint.h>

namespace kz {

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
using i8 = int8_t;
using i16 = int16_t;
using i32 = int32_t;
using i64 = int64_t;
using usize = size_t;
using uptr = uintptr_t;

// Wide characters are 16-bit on the kernel side, whatever wchar_t is here.
using wchar = char16_t;

}  // namespace kz
