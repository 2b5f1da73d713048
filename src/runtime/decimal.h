#pragma once
// Decimal text to number, read the way directory names of module versions
// are read: leading white space, then one optional sign, then digits that
// must run to the end of the text. A value too large for 32 bits reads as
// 4294967295; a minus sign negates modulo 2^32, as unsigned conversion does.

#include "bridge/types.h"

namespace kz {

// False when there is no digit or anything follows the digits; `*value` is
// then left unchanged.
[[nodiscard]] bool parse_decimal(const wchar* text, u32* value);
[[nodiscard]] bool parse_decimal(const char* text, u32* value);

}  // namespace kz
