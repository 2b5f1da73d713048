#include "runtime/byte_buffer.h"

#include "bridge/host_memory.h"
#include "runtime/growth_rule.h"
#include "runtime/memory.h"

namespace kz {

ByteBuffer::~ByteBuffer() { host_free(data_); }

bool ByteBuffer::resize(i32 n, i32 step) {
  if (step != -1) growth_step_ = step;
  if (n < 0) return false;
  if (n == 0) {
    host_free(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    return true;
  }
  if (!data_) {
    i32 capacity = first_capacity(growth_step_, n);
    auto* bytes = static_cast<u8*>(host_alloc(static_cast<usize>(capacity)));
    if (!bytes) return false;
    mem_fill(bytes, 0, static_cast<usize>(n));
    data_ = bytes;
    capacity_ = capacity;
    size_ = n;
    return true;
  }
  if (n > capacity_) {
    i32 capacity = 0;
    if (!grown_capacity(size_, capacity_, growth_step_, n, &capacity)) return false;
    auto* bytes = static_cast<u8*>(host_realloc(data_, static_cast<usize>(capacity)));
    if (!bytes) return false;
    data_ = bytes;
    capacity_ = capacity;
  }
  if (n > size_) mem_fill(data_ + size_, 0, static_cast<usize>(n - size_));
  size_ = n;
  return true;
}

bool ByteBuffer::assign(const ByteBuffer& other) {
  if (&other == this) return false;
  if (!resize(other.size_)) return false;
  if (other.size_) mem_copy(data_, other.data_, static_cast<usize>(other.size_));
  return true;
}

bool ByteBuffer::append(const ByteBuffer& other) {
  if (&other == this) return false;
  return append_bytes(other.data_, other.size_);
}

bool ByteBuffer::append_bytes(const void* bytes, i32 n) {
  if (n < 0 || (n > 0 && !bytes)) return false;
  if (n == 0) return true;
  if (n > I32_MAX - size_) return false;
  i32 old_size = size_;
  if (!resize(size_ + n)) return false;
  mem_copy(data_ + old_size, bytes, static_cast<usize>(n));
  return true;
}

bool ByteBuffer::insert_gap(i32 at, i32 k) {
  if (k < 0 || at < 0 || at > size_ || k > I32_MAX - size_) return false;
  i32 old_size = size_;
  if (!resize(size_ + k)) return false;
  if (old_size > at && k > 0)
    mem_move(data_ + at + k, data_ + at, static_cast<usize>(old_size - at));
  return true;
}

bool ByteBuffer::copy_range(const ByteBuffer& src, i32 src_off, ByteBuffer& dst, i32 dst_off,
                            i32 count) {
  i32 grow_to = 0;
  if (!copy_range_allowed(src.size_, src_off, dst.size_, dst_off, count, &grow_to)) return false;
  if (count == 0) return true;
  if (grow_to && !dst.resize(grow_to)) return false;
  // Read src's pointer only now: growing dst may have moved a shared storage.
  mem_move(dst.data_ + dst_off, src.data_ + src_off, static_cast<usize>(count));
  return true;
}

[[nodiscard]] SharedRef<ByteBuffer> make_shared_buffer() { return make_shared<ByteBuffer>(); }

}  // namespace kz
