#pragma once
// The parts of a file the image digest leaves out: at most three ranges in a
// fixed array, accepted only inside the file and in ascending file order
// without overlap, so the digest can skip them in one forward pass.

#include "verify/pe_image_info.h"

namespace kz {

struct SkipRange {
  u32 offset;
  u32 length;
};

class SkipRangeList {
 public:
  static constexpr u32 CAPACITY = 3;

  // Appends [offset, offset + length) of a file of file_size bytes.
  // PE_OUT_OF_RANGE when the range does not lie inside the file or does not
  // start at or after the end of every range present; PE_TOO_MANY_RANGES
  // when the list is full.
  [[nodiscard]] PeCode add(u32 offset, u32 length, i64 file_size);

  u32 count() const { return count_; }
  // The i-th range in order; i < count().
  const SkipRange& at(u32 i) const { return ranges_[i]; }

 private:
  SkipRange ranges_[CAPACITY] = {};
  u32 count_ = 0;
};

}  // namespace kz
