#include "entry/exit_list.h"

#include "bridge/host_locks.h"

namespace kz {
namespace {

// A handful of subsystems register; a fixed array needs no host memory.
constexpr int EXIT_LIST_CAPACITY = 16;

ExitFn g_functions[EXIT_LIST_CAPACITY] = {};
int g_count = 0;
HostLock g_lock = 0;

}  // namespace

[[nodiscard]] bool exit_list_add(ExitFn fn) {
  if (!fn) return false;
  HostLockGuard hold(g_lock);
  if (g_count == EXIT_LIST_CAPACITY) return false;
  g_functions[g_count++] = fn;
  return true;
}

void exit_list_run() {
  // Take the entries out first so that a function registering again cannot
  // make the walk run forever.
  ExitFn pending[EXIT_LIST_CAPACITY];
  int count;
  {
    HostLockGuard hold(g_lock);
    count = g_count;
    for (int i = 0; i < count; ++i) pending[i] = g_functions[i];
    g_count = 0;
  }
  while (count > 0) pending[--count]();
}

void exit_list_create_lock() { g_lock = host_lock_create(); }

void exit_list_destroy_lock() {
  host_lock_destroy(g_lock);
  g_lock = 0;
}

}  // namespace kz
