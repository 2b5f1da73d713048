#pragma once
// A growable byte buffer in host memory.
//
// Invariants: 0 <= size <= capacity; bytes that enter [0, size) by growing are
// zero. A failed operation leaves bytes, size and capacity as they were.

#include "bridge/types.h"
#include "runtime/shared_ref.h"

namespace kz {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  u8* data() const { return data_; }
  i32 size() const { return size_; }
  i32 capacity() const { return capacity_; }
  i32 growth_step() const { return growth_step_; }

  // Sets the size to n (n < 0 fails). A step other than -1 first replaces the
  // growth step (0: automatic). Resizing to 0 frees the storage.
  [[nodiscard]] bool resize(i32 n, i32 step = -1);
  // Copies other's bytes; fails for the buffer itself.
  [[nodiscard]] bool assign(const ByteBuffer& other);
  // Appends other's bytes; fails for the buffer itself.
  [[nodiscard]] bool append(const ByteBuffer& other);
  // Appends n bytes that must not lie inside this buffer.
  [[nodiscard]] bool append_bytes(const void* bytes, i32 n);
  // Grows by k and moves the bytes from `at` on up by k (0 <= at <= size).
  [[nodiscard]] bool insert_gap(i32 at, i32 k);

  // Copies count bytes from src[srcOff] to dst[dstOff]. dstOff must lie inside
  // dst's current size; dst grows when the copy runs past its end. src and dst
  // may be the same buffer.
  [[nodiscard]] static bool copy_range(const ByteBuffer& src, i32 src_off, ByteBuffer& dst,
                                       i32 dst_off, i32 count);

 private:
  u8* data_ = nullptr;
  i32 size_ = 0;
  i32 capacity_ = 0;
  i32 growth_step_ = 0;
};

// An empty buffer in its own shared block; empty reference on allocation failure.
[[nodiscard]] SharedRef<ByteBuffer> make_shared_buffer();

// True when [off, off + count) lies inside [0, size), without overflow.
[[nodiscard]] inline bool range_inside(i32 size, i32 off, i32 count) {
  return off >= 0 && count >= 0 && off <= size && count <= size - off;
}

// The checks copy_range makes for buffers and views alike (sizes or lengths):
// count bytes at src_off must lie inside src, dst_off strictly inside dst
// (compared unsigned). *grow_to becomes the size dst must first grow to, or 0.
// Returns false when the copy is refused; count 0 passes whatever the offsets.
[[nodiscard]] inline bool copy_range_allowed(i32 src_size, i32 src_off, i32 dst_size, i32 dst_off,
                                             i32 count, i32* grow_to) {
  *grow_to = 0;
  if (count == 0) return true;
  if (!range_inside(src_size, src_off, count)) return false;
  if (static_cast<u32>(dst_off) >= static_cast<u32>(dst_size)) return false;
  if (count > dst_size - dst_off) {
    if (count > 0x7FFFFFFF - dst_off) return false;
    *grow_to = dst_off + count;
  }
  return true;
}

}  // namespace kz
