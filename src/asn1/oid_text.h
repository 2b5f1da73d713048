#pragma once
// DER OBJECT IDENTIFIER content as dotted text ("1.2.840.113549.1.1.11").

#include "bridge/types.h"

namespace kz {

struct Asn1Node;

// One routine for both text widths. With a null buffer it measures: *length
// receives the text length without terminator. With a buffer it writes the
// terminated text, failing when it does not fit in `capacity` characters.
// Fails on empty content, a non-minimal arc (leading 0x80 group), an arc above
// 32 bits, or content that ends inside an arc.
[[nodiscard]] bool oid_content_to_text(const u8* content, i32 size, char* buffer, i32 capacity,
                                       i32* length);
[[nodiscard]] bool oid_content_to_text(const u8* content, i32 size, wchar* buffer, i32 capacity,
                                       i32* length);

// Wide text into `buffer` of *count characters; with a null buffer, *count
// receives the characters needed (terminator not counted).
[[nodiscard]] bool oid_to_wide_text(const Asn1Node& node, wchar* buffer, i32* count);

}  // namespace kz
