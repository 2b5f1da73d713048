// The simulator's service function: unpacks the argument words and dispatches.

#include <cstdarg>
#include <mutex>

#include "host/services.h"

namespace sim {
namespace {

std::mutex g_fault_mu;
std::vector<std::string> g_faults;

ResultCode dispatch(kz::u32 code, const Args& a) {
  switch (code) {
    case kz::HOST_ALLOC: return svc_alloc(a);
    case kz::HOST_FREE: return svc_free(a);
    case kz::HOST_REALLOC: return svc_realloc(a);
    case kz::HOST_LOCK_CREATE: return svc_lock_create(a);
    case kz::HOST_LOCK_ACQUIRE: return svc_lock_acquire(a);
    case kz::HOST_LOCK_RELEASE: return svc_lock_release(a);
    case kz::HOST_LOCK_DESTROY: return svc_lock_destroy(a);
    default: return kz::RESULT_UNSUPPORTED;
  }
}

}  // namespace

void report_fault(const std::string& what) {
  std::lock_guard<std::mutex> g(g_fault_mu);
  g_faults.push_back(what);
}

std::vector<std::string> faults() {
  std::lock_guard<std::mutex> g(g_fault_mu);
  return g_faults;
}

void reset() {
  reset_memory();
  reset_locks();
  std::lock_guard<std::mutex> g(g_fault_mu);
  g_faults.clear();
}

extern "C" ResultCode sim_service(kz::u32 code, ...) {
  HostWord words[Args::kMax];
  va_list ap;
  va_start(ap, code);
  if (code & kz::SERVICE_PACKED) {
    const HostWord* packed = va_arg(ap, const HostWord*);
    va_end(ap);
    return dispatch(code & ~kz::SERVICE_PACKED, Args(packed));
  }
  for (HostWord& w : words) w = va_arg(ap, HostWord);
  va_end(ap);
  return dispatch(code, Args(words));
}

}  // namespace sim
