/*
 * Wraps the host's lock services around a handle. A failed create gives 0, and the other three
 * calls skip a 0 without reaching the host.
 */
#include "bridge/host_locks.h"

#include "bridge/host_services.h"

namespace kz {

HostLock host_lock_create() {
  HostLock lock = 0;
  if (host_call(HOST_LOCK_CREATE, reinterpret_cast<HostWord>(&lock)) != RESULT_OK) return 0;
  return lock;
}

void host_lock_acquire(HostLock lock) {
  if (lock) (void)host_call(HOST_LOCK_ACQUIRE, lock);
}

void host_lock_release(HostLock lock) {
  if (lock) (void)host_call(HOST_LOCK_RELEASE, lock);
}

void host_lock_destroy(HostLock lock) {
  if (lock) (void)host_call(HOST_LOCK_DESTROY, lock);
}

}  // namespace kz
