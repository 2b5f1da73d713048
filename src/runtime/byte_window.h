#pragma once
// A read-only window on bytes: the one bounded reader of the loader's binary
// formats. Every read checks its offset and length against the window first,
// by subtraction, so no sum can wrap, and reports whether it fit.
//
// WritableWindow is its counterpart for bytes the loader fills itself (a
// scratch copy): the same checks before every write.
//
// Two forms on the same window:
//   random access   read_u16(offset, out), sub(offset, length, out) ...
//                   the window stays as it is;
//   consuming       take_u32(out), take_bytes(length, out), skip(length) ...
//                   read from the front, and the window then starts behind
//                   what was read (unchanged when the read does not fit).

#include "bridge/types.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"

namespace kz {

class ByteWindow {
 public:
  ByteWindow() = default;
  ByteWindow(const u8* data, usize size) : data_(data), size_(data ? size : 0) {}

  const u8* data() const { return data_; }
  usize size() const { return size_; }
  bool empty() const { return size_ == 0; }

  [[nodiscard]] bool contains(usize offset, usize length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  [[nodiscard]] bool read_u8(usize offset, u8& out) const {
    if (!contains(offset, 1)) return false;
    out = data_[offset];
    return true;
  }
  [[nodiscard]] bool read_u16(usize offset, u16& out) const {
    if (!contains(offset, 2)) return false;
    out = load_le16(data_ + offset);
    return true;
  }
  [[nodiscard]] bool read_u32(usize offset, u32& out) const {
    if (!contains(offset, 4)) return false;
    out = load_le32(data_ + offset);
    return true;
  }
  // out becomes the bytes [offset, offset + length); false, out unchanged,
  // when they do not lie inside the window (an empty result is a success).
  [[nodiscard]] bool sub(usize offset, usize length, ByteWindow& out) const {
    if (!contains(offset, length)) return false;
    out = ByteWindow(data_ + offset, length);
    return true;
  }
  // out becomes the bytes from offset to the end.
  [[nodiscard]] bool from(usize offset, ByteWindow& out) const {
    if (offset > size_) return false;
    out = ByteWindow(data_ + offset, size_ - offset);
    return true;
  }

  [[nodiscard]] bool take_u16(u16& out) { return read_u16(0, out) && skip(2); }
  [[nodiscard]] bool take_u32(u32& out) { return read_u32(0, out) && skip(4); }
  [[nodiscard]] bool take_bytes(usize length, ByteWindow& out) {
    return sub(0, length, out) && skip(length);
  }
  [[nodiscard]] bool skip(usize length) {
    if (length > size_) return false;
    data_ += length;
    size_ -= length;
    return true;
  }

 private:
  const u8* data_ = nullptr;
  usize size_ = 0;
};

// A window on bytes that may be written, checked like ByteWindow.
class WritableWindow {
 public:
  WritableWindow() = default;
  WritableWindow(u8* data, usize size) : data_(data), size_(data ? size : 0) {}

  // The same bytes, for reading.
  ByteWindow view() const { return ByteWindow(data_, size_); }

  [[nodiscard]] bool write_u32(usize offset, u32 value) {
    if (!view().contains(offset, 4)) return false;
    store_le32(data_ + offset, value);
    return true;
  }
  // Copies `bytes` to offset; false, nothing written, when they do not fit.
  [[nodiscard]] bool write_bytes(usize offset, const ByteWindow& bytes) {
    if (!view().contains(offset, bytes.size())) return false;
    if (!bytes.empty()) mem_copy(data_ + offset, bytes.data(), bytes.size());
    return true;
  }

 private:
  u8* data_ = nullptr;
  usize size_ = 0;
};

}  // namespace kz
