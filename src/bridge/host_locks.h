#pragma once
// Host locks (services 2110 to 2113). An empty handle (0) is a lock that could
// not be created; acquiring and releasing it do nothing.

#include "bridge/host_call.h"

namespace kz {

using HostLock = HostWord;
[[nodiscard]] HostLock host_lock_create();
void host_lock_acquire(HostLock lock);
void host_lock_release(HostLock lock);
void host_lock_destroy(HostLock lock);

// Holds a host lock for a scope.
class HostLockGuard {
 public:
  explicit HostLockGuard(HostLock lock) : lock_(lock) { host_lock_acquire(lock_); }
  ~HostLockGuard() { host_lock_release(lock_); }
  HostLockGuard(const HostLockGuard&) = delete;
  HostLockGuard& operator=(const HostLockGuard&) = delete;

 private:
  HostLock lock_;
};

}  // namespace kz
