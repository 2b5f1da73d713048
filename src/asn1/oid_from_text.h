#pragma once
// Dotted object identifier text to a DER OBJECT IDENTIFIER element.

#include "runtime/byte_view.h"

namespace kz {

// Converts text such as "1.3.14.3.2.26" into the complete element
// (06 05 2B 0E 03 02 1A), in a new buffer that out then views whole. Empty
// arcs are skipped ("1..2." reads as 1.2). Fails, leaving out unchanged, for a
// null text, fewer than two arcs, a text shorter than three characters, a
// first or second arc that is not a number up to 255, a further arc above
// 2^31 - 1 or negative, or more than 125 content octets.
[[nodiscard]] bool oid_from_text(const char* text, ByteView& out);

}  // namespace kz
