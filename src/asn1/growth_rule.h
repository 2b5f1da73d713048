#pragma once
// The capacity rule shared by byte buffers and growable arrays.

#include "entry/bridge/types.h"

namespace kz {

constexpr i32 I32_MAX = 0x7FFFFFFF;

// Capacity for a first allocation of n items: the growth step reserves ahead.
inline i32 first_capacity(i32 growth_step, i32 n) { return growth_step > n ? growth_step : n; }

// Capacity when n items no longer fit `capacity`: grow by the growth step, or
// when it is 0 by an eighth of the current size kept within [4, 1024]; never
// less than n. False when no capacity of 32 bits holds n.
[[nodiscard]] inline bool grown_capacity(i32 size, i32 capacity, i32 growth_step, i32 n, i32* out) {
  i64 step = growth_step;
  if (step == 0) {
    step = size / 8;
    if (step < 4) step = 4;
    if (step > 1024) step = 1024;
  }
  i64 wanted = static_cast<i64>(capacity) + step;
  if (n >= wanted || wanted > I32_MAX) wanted = n;
  if (wanted < capacity || wanted < n) return false;
  *out = static_cast<i32>(wanted);
  return true;
}

// Bytes for `count` items of `item_size`, false when that overflows a usize.
[[nodiscard]] inline bool storage_bytes(i32 count, usize item_size, usize* out) {
  if (count < 0) return false;
  usize n = static_cast<usize>(count);
  if (item_size != 0 && n > static_cast<usize>(-1) / item_size) return false;
  *out = n * item_size;
  return true;
}

}  // namespace kz
