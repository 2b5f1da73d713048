#pragma once
// A read-only window on bytes. Every read names an offset and a length that
// are checked against the window first, by subtraction, so no sum can wrap.

#include "entry/bridge/types.h"

namespace kz {

class ByteWindow {
 public:
  ByteWindow() = default;
  ByteWindow(const u8* data, usize size) : data_(data), size_(data ? size : 0) {}

  const u8* data() const { return data_; }
  usize size() const { return size_; }

  bool contains(usize offset, usize length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  bool read_u16(usize offset, u16& out) const {
    if (!contains(offset, 2)) return false;
    out = static_cast<u16>(data_[offset] | data_[offset + 1] << 8);
    return true;
  }

  bool read_u32(usize offset, u32& out) const {
    if (!contains(offset, 4)) return false;
    out = static_cast<u32>(data_[offset]) | static_cast<u32>(data_[offset + 1]) << 8 |
          static_cast<u32>(data_[offset + 2]) << 16 | static_cast<u32>(data_[offset + 3]) << 24;
    return true;
  }

  // The bytes [offset, offset + length); an empty window when they do not fit.
  ByteWindow sub(usize offset, usize length) const {
    if (!contains(offset, length)) return ByteWindow();
    return ByteWindow(data_ + offset, length);
  }

  // The bytes from offset to the end; empty when offset lies beyond it.
  ByteWindow from(usize offset) const {
    if (offset > size_) return ByteWindow();
    return ByteWindow(data_ + offset, size_ - offset);
  }

 private:
  const u8* data_ = nullptr;
  usize size_ = 0;
};

}  // namespace kz
