#pragma once
// A growable array of items in host memory.
//
// Items are moved as raw memory when the storage is reallocated or an item is
// removed, so E must be relocatable bitwise (it may not hold pointers into
// itself). Every slot in [0, count) holds a constructed item.

#include <new>

#include "bridge/host_memory.h"
#include "bridge/types.h"
#include "runtime/growth_rule.h"
#include "runtime/memory.h"

namespace kz {

template <class E>
class GrowableArray {
 public:
  GrowableArray() = default;
  GrowableArray(const GrowableArray&) = delete;
  GrowableArray& operator=(const GrowableArray&) = delete;
  GrowableArray(GrowableArray&& other)
      : items_(other.items_),
        count_(other.count_),
        capacity_(other.capacity_),
        growth_step_(other.growth_step_) {
    other.items_ = nullptr;
    other.count_ = 0;
    other.capacity_ = 0;
  }
  GrowableArray& operator=(GrowableArray&& other) {
    if (this == &other) return *this;
    clear();
    items_ = other.items_;
    count_ = other.count_;
    capacity_ = other.capacity_;
    growth_step_ = other.growth_step_;
    other.items_ = nullptr;
    other.count_ = 0;
    other.capacity_ = 0;
    return *this;
  }
  ~GrowableArray() { clear(); }

  i32 count() const { return count_; }
  i32 capacity() const { return capacity_; }
  i32 growth_step() const { return growth_step_; }
  void set_growth_step(i32 step) { growth_step_ = step; }
  [[nodiscard]] bool empty() const { return count_ == 0; }

  // Item i, or null when i is outside [0, count).
  E* at(i32 i) const { return valid_index(i) ? items_ + i : nullptr; }
  [[nodiscard]] bool valid_index(i32 i) const { return i >= 0 && i < count_; }
  E* begin() const { return items_; }
  E* end() const { return items_ + count_; }

  // Growing constructs empty items at the end; shrinking destroys from n on;
  // 0 destroys all and frees the storage. Fails, unchanged, for n < 0 or when
  // the host refuses memory.
  [[nodiscard]] bool resize(i32 n) {
    if (n < 0) return false;
    if (n == 0) {
      clear();
      return true;
    }
    if (!items_) {
      i32 capacity = first_capacity(growth_step_, n);
      E* items = allocate(capacity);
      if (!items) return false;
      items_ = items;
      capacity_ = capacity;
    } else if (n > capacity_) {
      i32 capacity = 0;
      if (!grown_capacity(count_, capacity_, growth_step_, n, &capacity)) return false;
      usize bytes = 0;
      if (!storage_bytes(capacity, sizeof(E), &bytes)) return false;
      void* items = host_realloc(items_, bytes);
      if (!items) return false;
      items_ = static_cast<E*>(items);
      capacity_ = capacity;
    }
    if (n > count_) {
      for (i32 i = count_; i < n; ++i) ::new (static_cast<void*>(items_ + i)) E();
    } else {
      destroy_range(n, count_);
    }
    count_ = n;
    return true;
  }

  // Destroys every item and frees the storage.
  void clear() {
    destroy_range(0, count_);
    host_free(items_);
    items_ = nullptr;
    count_ = 0;
    capacity_ = 0;
  }

  // Appends one empty item; null when the array cannot grow. Pointers to
  // earlier items are invalid afterwards (the storage may move).
  E* append_new() { return count_ < I32_MAX && resize(count_ + 1) ? items_ + count_ - 1 : nullptr; }

  // Appends a copy of value (which may be one of this array's own items).
  [[nodiscard]] bool append(const E& value) {
    E copy(value);
    E* slot = append_new();
    if (!slot) return false;
    *slot = static_cast<E&&>(copy);
    return true;
  }

  // Destroys the items from n on (nothing when n is not below count); the
  // storage stays. Shrinking cannot fail.
  void truncate(i32 n) {
    if (n < 0) n = 0;
    if (n >= count_) return;
    destroy_range(n, count_);
    count_ = n;
  }

  // Destroys the last item, if any.
  void remove_last() { truncate(count_ - 1); }

  // Stores value in slot i, first growing the array to i + 1 items when needed.
  [[nodiscard]] bool set_at(i32 i, const E& value) {
    if (i < 0) return false;
    E copy(value);
    if (i >= count_ && (i == I32_MAX || !resize(i + 1))) return false;
    items_[i] = static_cast<E&&>(copy);
    return true;
  }

 private:
  static E* allocate(i32 capacity) {
    usize bytes = 0;
    if (!storage_bytes(capacity, sizeof(E), &bytes)) return nullptr;
    return static_cast<E*>(host_alloc(bytes));
  }
  void destroy_range(i32 from, i32 to) {
    for (i32 i = to; i > from; --i) items_[i - 1].~E();
  }

  E* items_ = nullptr;
  i32 count_ = 0;
  i32 capacity_ = 0;
  i32 growth_step_ = 0;
};

}  // namespace kz
