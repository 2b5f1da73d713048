#pragma once
// Memory from the host (services 100, 101, 102), and object creation on it.
// Product code never uses the global operator new: in the DLL there is none,
// and in the test builds it would bypass the simulator's leak accounting.

#include <new>

#include "bridge/types.h"

namespace kz {

// Returns null when the host refuses or there is no host. Not cleared.
void* host_alloc(usize size);
// Null is ignored.
void host_free(void* p);
// Returns null on failure, leaving the old block valid.
void* host_realloc(void* p, usize size);

// Constructs a T in host memory; null when the allocation fails.
template <class T, class... Args>
T* host_new(Args&&... args) {
  void* mem = host_alloc(sizeof(T));
  if (!mem) return nullptr;
  return ::new (mem) T(static_cast<Args&&>(args)...);
}

// Destroys and frees an object made by host_new (null is ignored).
template <class T>
void host_delete(T* obj) {
  if (!obj) return;
  obj->~T();
  host_free(const_cast<void*>(static_cast<const void*>(obj)));
}

// Base for classes deleted through a virtual destructor: their deleting
// destructor then returns the memory to the host in every build.
struct HostAllocated {
  static void* operator new(usize size) noexcept { return host_alloc(size); }
  static void* operator new(usize, void* where) noexcept { return where; }
  static void operator delete(void* p) noexcept { host_free(p); }
};

}  // namespace kz
