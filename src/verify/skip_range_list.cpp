#include "verify/skip_range_list.h"

namespace kz {

PeCode SkipRangeList::add(u32 offset, u32 length, i64 file_size) {
  const i32 size_high = static_cast<i32>(file_size >> 32);
  const u32 size_low = static_cast<u32>(file_size);
  // A negative size is a size the reader could not tell. Only a size below
  // 4 GiB is compared: the header check has refused larger files already.
  if (size_high < 0 || (size_high == 0 && offset > size_low)) return PE_OUT_OF_RANGE;
  if (size_high == 0 && length > size_low - offset) return PE_OUT_OF_RANGE;
  if (count_ == CAPACITY) return PE_TOO_MANY_RANGES;
  // A range present that ends after the new one starts also covers one that
  // starts after it.
  for (u32 i = 0; i < count_; ++i) {
    const u64 end = static_cast<u64>(ranges_[i].offset) + ranges_[i].length;
    if (end > offset) return PE_OUT_OF_RANGE;
  }
  ranges_[count_++] = SkipRange{offset, length};
  return PE_OK;
}

}  // namespace kz
