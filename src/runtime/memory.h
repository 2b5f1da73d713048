#pragma once
// Memory copy, move, fill and compare without the C runtime.

#include "bridge/types.h"

namespace kz {

void mem_copy(void* dst, const void* src, usize n);
void mem_move(void* dst, const void* src, usize n);
void mem_fill(void* dst, u8 value, usize n);
// Compares as unsigned bytes: <0, 0 or >0 like memcmp.
int mem_compare(const void* a, const void* b, usize n);

}  // namespace kz
