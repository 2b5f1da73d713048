#pragma once
// A work array in host memory, freed when the scope ends.

#include "bridge/host_memory.h"
#include "bridge/types.h"

namespace kz {

template <class T>
class ScopedHostArray {
 public:
  // `count` items, uninitialised; get() is null when count is not positive,
  // too large, or the host refuses.
  explicit ScopedHostArray(i32 count) {
    if (count > 0 && static_cast<usize>(count) <= static_cast<usize>(-1) / sizeof(T))
      items_ = static_cast<T*>(host_alloc(static_cast<usize>(count) * sizeof(T)));
    if (items_) count_ = count;
  }
  ~ScopedHostArray() { host_free(items_); }
  ScopedHostArray(const ScopedHostArray&) = delete;
  ScopedHostArray& operator=(const ScopedHostArray&) = delete;

  T* get() const { return items_; }
  i32 count() const { return count_; }
  explicit operator bool() const { return items_ != nullptr; }

 private:
  T* items_ = nullptr;
  i32 count_ = 0;
};

}  // namespace kz
