#pragma once
// A window [offset, offset + length) on a shared ByteBuffer. Copying a view
// shares the buffer; the buffer lives as long as any view of it.
//
// Views made by sub_view always lie inside their parent view. Operations that
// write (resize, set_bytes, copy_range) never change bytes other views see:
// a buffer shared with other references is replaced by a private copy first.

#include "bridge/types.h"
#include "runtime/byte_buffer.h"
#include "runtime/byte_window.h"
#include "runtime/shared_ref.h"

namespace kz {

class ByteView {
 public:
  ByteView() = default;
  ByteView(const ByteView&) = default;
  ByteView(ByteView&& other);
  ByteView& operator=(const ByteView& other);
  ByteView& operator=(ByteView&& other);
  ~ByteView() = default;

  // The first byte of the window; null without a buffer.
  u8* data() const { return buffer_ ? buffer_->data() + offset_ : nullptr; }
  i32 offset() const { return offset_; }
  i32 length() const { return length_; }
  [[nodiscard]] bool empty() const { return length_ == 0; }
  const SharedRef<ByteBuffer>& buffer() const { return buffer_; }
  [[nodiscard]] bool has_buffer() const { return !buffer_.empty(); }
  // The length as the runtime's size type: the one conversion between the
  // two (a window's length is never negative).
  usize size() const { return static_cast<usize>(length_); }
  // The window for the bounded reader.
  ByteWindow window() const { return ByteWindow(data(), size()); }

  // Releases the buffer; offset and length 0.
  void clear();
  // The window becomes the whole of buffer (empty and bufferless for an empty
  // reference).
  void view_whole(const SharedRef<ByteBuffer>& buffer);
  // Makes the window the whole of a buffer of n bytes (new bytes zero),
  // creating the buffer when there is none.
  [[nodiscard]] bool resize(i32 n);
  // The window becomes a private copy of n > 0 bytes at src.
  [[nodiscard]] bool set_bytes(const void* src, i32 n);
  // This view becomes parent[start, start + len); fails, unchanged, when the
  // window does not lie inside the parent view.
  [[nodiscard]] bool sub_view(const ByteView& parent, i32 start, i32 len);
  // A private copy of src's bytes from pos to its end (offset 0). An empty src
  // succeeds and changes nothing.
  [[nodiscard]] bool copy_tail(const ByteView& src, i32 pos);

  // Same rule as ByteBuffer::copy_range, lengths in place of sizes; a growing
  // destination is resized (its window then starts at its buffer's start).
  [[nodiscard]] static bool copy_range(const ByteView& src, i32 src_off, ByteView& dst, i32 dst_off,
                                       i32 count);

 private:
  // Gives this view a buffer it alone references, holding the same bytes.
  [[nodiscard]] bool make_private();

  SharedRef<ByteBuffer> buffer_;
  i32 offset_ = 0;
  i32 length_ = 0;
};

// Equal lengths and bytes; two empty views are equal.
[[nodiscard]] bool views_equal(const ByteView& a, const ByteView& b);
// The view holds exactly these n bytes.
[[nodiscard]] bool view_equals_bytes(const ByteView& view, i32 n, const void* bytes);
// -2 if either view is missing; else the length difference if the lengths
// differ; else -1, 0 or 1 by the first differing byte (unsigned).
i32 compare_views(const ByteView* a, const ByteView* b);
// Copies the bytes and a terminating zero into out; returns the length. Returns
// 0 and writes nothing when out is null or too small for bytes and terminator.
i32 to_c_string(const ByteView& view, char* out, usize out_size);

}  // namespace kz
