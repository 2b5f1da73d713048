#include "runtime/byte_view.h"

#include "runtime/growth_rule.h"
#include "runtime/memory.h"

namespace kz {

ByteView::ByteView(ByteView&& other)
    : buffer_(static_cast<SharedRef<ByteBuffer>&&>(other.buffer_)),
      offset_(other.offset_),
      length_(other.length_) {
  other.offset_ = 0;
  other.length_ = 0;
}

ByteView& ByteView::operator=(const ByteView& other) {
  if (this == &other) return *this;
  i32 offset = other.offset_;  // `other` may die with our old buffer
  i32 length = other.length_;
  buffer_.assign(other.buffer_);
  offset_ = offset;
  length_ = length;
  return *this;
}

ByteView& ByteView::operator=(ByteView&& other) {
  if (this == &other) return *this;
  i32 offset = other.offset_;
  i32 length = other.length_;
  buffer_ = static_cast<SharedRef<ByteBuffer>&&>(other.buffer_);
  other.offset_ = 0;
  other.length_ = 0;
  offset_ = offset;
  length_ = length;
  return *this;
}

void ByteView::clear() {
  buffer_.release();
  offset_ = 0;
  length_ = 0;
}

void ByteView::view_whole(const SharedRef<ByteBuffer>& buffer) {
  i32 length = buffer ? buffer->size() : 0;
  buffer_.assign(buffer);
  offset_ = 0;
  length_ = length;
}

bool ByteView::make_private() {
  if (buffer_ && buffer_.use_count() == 1) return true;
  SharedRef<ByteBuffer> copy = make_shared_buffer();
  if (!copy) return false;
  if (buffer_ && !copy->assign(*buffer_)) return false;
  buffer_ = static_cast<SharedRef<ByteBuffer>&&>(copy);
  return true;
}

bool ByteView::resize(i32 n) {
  if (n < 0) return false;
  // Resizing in place a buffer that other views read would move or free the
  // bytes under them.
  if (!make_private()) return false;
  if (!buffer_->resize(n)) return false;
  offset_ = 0;
  length_ = n;
  return true;
}

bool ByteView::set_bytes(const void* src, i32 n) {
  if (n <= 0 || !src) return false;
  // Into a fresh buffer: src may point into the one this view holds.
  SharedRef<ByteBuffer> fresh = make_shared_buffer();
  if (!fresh || !fresh->append_bytes(src, n)) return false;
  buffer_ = static_cast<SharedRef<ByteBuffer>&&>(fresh);
  offset_ = 0;
  length_ = n;
  return true;
}

bool ByteView::sub_view(const ByteView& parent, i32 start, i32 len) {
  if (!parent.buffer_ || !range_inside(parent.length_, start, len)) return false;
  // The parent itself must lie inside its buffer for the window to.
  if (!range_inside(parent.buffer_->size(), parent.offset_, parent.length_)) return false;
  i32 offset = parent.offset_ + start;
  buffer_.assign(parent.buffer_);
  offset_ = offset;
  length_ = len;
  return true;
}

bool ByteView::copy_tail(const ByteView& src, i32 pos) {
  if (src.length_ == 0) return true;
  if (pos < 0 || pos >= src.length_) return false;
  i32 n = src.length_ - pos;
  SharedRef<ByteBuffer> copy = make_shared_buffer();
  if (!copy || !copy->append_bytes(src.data() + pos, n)) return false;
  buffer_ = static_cast<SharedRef<ByteBuffer>&&>(copy);
  offset_ = 0;
  length_ = n;
  return true;
}

bool ByteView::copy_range(const ByteView& src, i32 src_off, ByteView& dst, i32 dst_off, i32 count) {
  i32 grow_to = 0;
  if (!copy_range_allowed(src.length_, src_off, dst.length_, dst_off, count, &grow_to))
    return false;
  if (count == 0) return true;
  // Hold src's bytes: dst may share (or be) src, and resizing or privatising
  // dst must not free them before the copy.
  ByteView source = src;
  if (grow_to ? !dst.resize(grow_to) : !dst.make_private()) return false;
  mem_move(dst.data() + dst_off, source.data() + src_off, static_cast<usize>(count));
  return true;
}

[[nodiscard]] bool views_equal(const ByteView& a, const ByteView& b) {
  if (a.length() != b.length()) return false;
  if (a.length() == 0) return true;
  return mem_compare(a.data(), b.data(), a.size()) == 0;
}

[[nodiscard]] bool view_equals_bytes(const ByteView& view, i32 n, const void* bytes) {
  if (view.length() != n) return false;
  if (n == 0) return true;
  return bytes && mem_compare(view.data(), bytes, static_cast<usize>(n)) == 0;
}

i32 compare_views(const ByteView* a, const ByteView* b) {
  if (!a || !b) return -2;
  if (a->length() != b->length()) return a->length() - b->length();
  if (a->length() == 0) return 0;
  int order = mem_compare(a->data(), b->data(), a->size());
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

i32 to_c_string(const ByteView& view, char* out, usize out_size) {
  usize n = view.size();
  if (!out || out_size < n + 1) return 0;
  if (n) mem_copy(out, view.data(), n);
  out[n] = '\0';
  return view.length();
}

}  // namespace kz
