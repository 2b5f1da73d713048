#include "loader/byte_vector.h"

#include "runtime/growth_rule.h"
#include "runtime/memory.h"

namespace kz {

ByteVector make_byte_vector(const AllocatorTable* allocator) {
  return ByteVector{nullptr, 0, 0, allocator};
}

namespace {

[[nodiscard]] bool grow(ByteVector& vector, u32 need) {
  const AllocatorTable* table = vector.allocator;
  if (!table || !table->allocate || !table->free) return false;
  u32 capacity = next_capacity(vector.capacity, need, 0xFFFFFFFFu);
  u8* storage = static_cast<u8*>(table->allocate(capacity));
  if (!storage && capacity != need) {
    capacity = need;
    storage = static_cast<u8*>(table->allocate(capacity));
  }
  if (!storage) return false;
  if (vector.size) mem_copy(storage, vector.data, vector.size);
  if (vector.data) table->free(vector.data);
  vector.data = storage;
  vector.capacity = capacity;
  return true;
}

}  // namespace

[[nodiscard]] bool byte_vector_append(ByteVector& vector, const void* bytes, u32 length) {
  if (length > 0xFFFFFFFFu - vector.size) return false;
  u32 need = vector.size + length;
  if (need > vector.capacity && !grow(vector, need)) return false;
  if (length) mem_copy(vector.data + vector.size, bytes, length);
  vector.size = need;
  return true;
}

void byte_vector_free(ByteVector& vector) {
  if (vector.data && vector.allocator && vector.allocator->free)
    vector.allocator->free(vector.data);
  vector.data = nullptr;
  vector.size = vector.capacity = 0;
}

}  // namespace kz
