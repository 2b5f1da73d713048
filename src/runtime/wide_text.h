#pragma once
// Wide (16-bit) text pieces for the display and matching of names.

#include "bridge/types.h"

namespace kz {

// append_text result when the piece and the terminator do not fit.
constexpr i32 TEXT_NO_ROOM = 34;

// Appends `piece` to the terminated text in `buffer` of `capacity` characters:
// 0, or TEXT_NO_ROOM with nothing appended.
i32 append_text(wchar* buffer, i32 capacity, const wchar* piece);
// The same for `count` characters of `piece` (which need no terminator).
i32 append_text(wchar* buffer, i32 capacity, const wchar* piece, i32 count);

// Decodes `size` bytes of UTF-8 into terminated 16-bit characters, keeping the
// low 16 bits of longer code points; a byte that starts no valid sequence
// stands for itself. Returns the characters written with the terminator, or 0
// when `output` is too small (its last slot then holds a terminator). With no
// output or capacity 0 it returns the count needed, counted by the same
// decoding (so a measured buffer always fits).
i32 utf8_to_wide(const u8* bytes, i32 size, wchar* output, i32 capacity);

}  // namespace kz
