#pragma once
// The growth rule shared by the registry's array and the hand-over vector.

#include "entry/bridge/types.h"

namespace kz {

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
