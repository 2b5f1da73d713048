#pragma once
// Internals of the simulator: argument access and the service handlers.

#include <cstdarg>
#include <string>

#include "entry/host_services.h"
#include "host/simulator.h"

namespace sim {

// The argument words of one call, whether they came unpacked (read from the
// variable arguments up front) or packed (an address of words).
class Args {
 public:
  static constexpr int kMax = 8;
  explicit Args(const HostWord* words) : words_(words) {}
  HostWord word(int i) const { return words_[i]; }
  template <class T>
  T* ptr(int i) const {
    return reinterpret_cast<T*>(words_[i]);
  }

 private:
  const HostWord* words_;
};

// A fault seen in the loader's use of the host (bad free, lock misuse, ...).
void report_fault(const std::string& what);
std::vector<std::string> faults();

ResultCode svc_alloc(const Args& a);
ResultCode svc_free(const Args& a);
ResultCode svc_realloc(const Args& a);
void reset_memory();

ResultCode svc_lock_create(const Args& a);
ResultCode svc_lock_acquire(const Args& a);
ResultCode svc_lock_release(const Args& a);
ResultCode svc_lock_destroy(const Args& a);
void reset_locks();

}  // namespace sim
