#pragma once
// Zero-terminated text in fixed buffers. Every write keeps at most
// capacity - 1 characters and always terminates (when capacity is not 0),
// shortening instead of failing.

#include "bridge/types.h"

namespace kz {

usize text_length(const char* s);
usize text_length(const wchar* s);

// Copies `src` into `dst`; returns the number of characters kept.
usize text_copy(wchar* dst, usize capacity, const wchar* src);
usize text_copy(char* dst, usize capacity, const char* src);

// Appends `src` to the text already in `dst`; returns the new length. A `dst`
// not terminated within its capacity is first cut to capacity - 1.
usize text_append(wchar* dst, usize capacity, const wchar* src);
usize text_append(char* dst, usize capacity, const char* src);

// Both texts present and equal character for character.
[[nodiscard]] bool text_equal(const char* a, const char* b);
[[nodiscard]] bool text_equal(const wchar* a, const wchar* b);

}  // namespace kz
