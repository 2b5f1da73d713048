#pragma once
// Fixed places and values of the PE headers, for every reader of them.

#include "entry/bridge/types.h"

namespace kz {

constexpr u16 DOS_MAGIC = 0x5A4D;              // "MZ"
constexpr u32 NT_HEADERS_OFFSET_FIELD = 0x3C;  // e_lfanew, in the DOS header
constexpr u32 NT_SIGNATURE = 0x00004550;       // "PE\0\0"
constexpr u32 OPTIONAL_MAGIC_OFFSET = 0x18;    // from the NT headers
constexpr u16 PE32_MAGIC = 0x10B;
constexpr u16 PE32_PLUS_MAGIC = 0x20B;

}  // namespace kz
