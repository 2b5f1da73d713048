#pragma once
// The capacity rules: byte buffers and growable arrays grow by a step; the
// loader's registry and hand-over vector by half again, within a limit.

#include "bridge/types.h"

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

// The capacity to try for holding `need` (> capacity): `need` itself when half
// the old capacity is not more than a third of `need` (both rounded down),
// else the old capacity plus half of it, or `limit` when that sum would pass it.
inline u32 next_capacity(u32 capacity, u32 need, u32 limit) {
  if (capacity / 2 <= need / 3) return need;
  u32 half = capacity / 2;
  if (capacity > limit || half > limit - capacity) return limit;
  return capacity + half;
}

}  // namespace kz
