// The simulator's service function: copies the argument words, logs the call,
// and dispatches it on the host stack.

#include <cstdarg>
#include <map>
#include <mutex>

#include "bridge/loader_services.h"
#include "host/kernel_routines.h"
#include "host/kernel_stack.h"
#include "host/services.h"

namespace sim {
namespace {

// Takes service calls from the loader, records them and decides who answers. sim_service gathers
// the argument words on the caller's stack and passes them to serve on the host stack. serve logs
// the call, then tries the hook, a forced result, the loader's own service function and finally
// dispatch, which picks the handler by code. The settings, the log and the faults share one state
// under one mutex. That mutex is not recursive, so serve lets go of it before it calls a hook or
// handler, which may report a fault or read the log.
struct ServiceState {
  std::mutex mu;
  std::vector<std::string> faults;
  std::vector<Call> log;
  bool logging = true;
  std::map<kz::u32, ResultCode> overrides;
  ServiceHook hook;
  kz::HostServiceFn loader_codes = nullptr;
  struct PlannedFailure {
    std::size_t calls_left;  // the call that brings this to 0 fails
    ResultCode result;
  };
  std::map<kz::u32, PlannedFailure> planned;
};

ServiceState& state() {
  static ServiceState s;
  return s;
}

// How many argument words each service reads; a packed array is read only
// that far, so a short array from the caller is never overrun.
int arity(kz::u32 code) {
  switch (code) {
    case kz::HOST_OPEN_FILE:
      return 6;
    case kz::HOST_READ_FILE:
    case kz::HOST_WRITE_FILE:
      return 6;
    case kz::HOST_SEEK_FILE:
      return 5;
    case kz::HOST_CLOSE_FILE:
      return 1;
    case kz::HOST_FILE_SIZE:
      return 2;
    case kz::HOST_FIND_OPEN:
      return 3;
    case kz::HOST_FIND_NEXT:
      return 3;
    case kz::HOST_FIND_CLOSE:
      return 1;
    case kz::HOST_ALLOC:
      return 2;
    case kz::HOST_FREE:
      return 1;
    case kz::HOST_REALLOC:
      return 3;
    case kz::HOST_NARROW_TO_WIDE:
    case kz::HOST_WIDE_TO_NARROW:
      return 6;
    case kz::HOST_TO_LOWER:
    case kz::HOST_TO_UPPER:
      return 3;
    case kz::HOST_RESOLVE_ROUTINE:
      return 2;
    case kz::HOST_CURRENT_TIME:
      return 1;
    case kz::HOST_TIME_TO_FIELDS:
      return 4;
    case kz::HOST_FIELDS_TO_TIME:
      return 3;
    case kz::HOST_VERSION:
      return 1;
    case kz::HOST_ENTROPY_32:
    case kz::HOST_ENTROPY_64:
      return 1;
    case kz::HOST_EXCHANGE_FILTER:
    case kz::HOST_REGISTER_GUARD:
      return 2;
    case kz::HOST_VERIFY_FILE:
      return 2;
    case kz::HOST_LOCK_CREATE:
    case kz::HOST_LOCK_ACQUIRE:
    case kz::HOST_LOCK_RELEASE:
    case kz::HOST_LOCK_DESTROY:
      return 1;
    case kz::HOST_DEVICE_CONTEXT:
      return 1;
    case kz::HOST_PROBE_LOADER:
      return 1;
    // Loader codes, for a host that serves them.
    case kz::LOADER_LOAD_MODULE:
      return 6;
    case kz::LOADER_UNLOAD_MODULE:
    case kz::LOADER_CHECK_HANDLE:
    case kz::LOADER_TAKE_OVER_MODULES:
    case kz::LOADER_EXPORT_MODULES:
      return 1;
    case kz::LOADER_MODULE_SERVICE:
    case kz::LOADER_FIND_MODULE:
      return 2;
    case kz::LOADER_MODULE_INFO:
    case kz::LOADER_FIND_MODULE_INFO:
      return 7;
    case kz::LOADER_MODULE_IDENTITY:
      return 4;
    case kz::LOADER_RESOURCE:
      return 5;
    // A code without a case counts as having no words: its packed array is not read, and the
    // handler sees zeros.
    default:
      return 0;
  }
}

bool is_loader_code(kz::u32 code) {
  return (code >= kz::LOADER_CODES_FIRST && code <= kz::LOADER_CODES_LAST) ||
         code == kz::LOADER_EXPORT_MODULES;
}

// Passes a loader code on, as a host that serves them would.
ResultCode forward_loader_code(kz::HostServiceFn target, kz::u32 code, const Args& a) {
  // Everything the call needs travels in this struct, because run captures nothing and gets a
  // single pointer. The result comes back the same way.
  struct Call {
    kz::HostServiceFn target;
    kz::u32 code;
    const Args* a;
    ResultCode result;
  } call{target, code, &a, kz::RESULT_UNSUPPORTED};
  auto run = [](void* p) {
    auto* c = static_cast<Call*>(p);
    const Args& w = *c->a;
    // All eight words are passed whatever the code uses; for a packed call those beyond its arity
    // are zero.
    c->result = c->target(c->code, w.word(0), w.word(1), w.word(2), w.word(3), w.word(4), w.word(5),
                          w.word(6), w.word(7));
  };
#if defined(__i386__)
  // serve runs on the host stack, so the 32-bit build switches back to the kernel stack for the
  // loader's code.
  call_on_kernel_stack(run, &call);
#else
  run(&call);
#endif
  return call.result;
}

ResultCode dispatch(kz::u32 code, const Args& a) {
  switch (code) {
    case kz::HOST_OPEN_FILE:
      return svc_open_file(a);
    case kz::HOST_READ_FILE:
      return svc_read_file(a);
    case kz::HOST_WRITE_FILE:
      return svc_write_file(a);
    case kz::HOST_SEEK_FILE:
      return svc_seek_file(a);
    case kz::HOST_CLOSE_FILE:
      return svc_close_file(a);
    case kz::HOST_FILE_SIZE:
      return svc_file_size(a);
    case kz::HOST_FIND_OPEN:
      return svc_find_open(a);
    case kz::HOST_FIND_NEXT:
      return svc_find_next(a);
    case kz::HOST_FIND_CLOSE:
      return svc_find_close(a);
    case kz::HOST_ALLOC:
      return svc_alloc(a);
    case kz::HOST_FREE:
      return svc_free(a);
    case kz::HOST_REALLOC:
      return svc_realloc(a);
    case kz::HOST_NARROW_TO_WIDE:
      return svc_narrow_to_wide(a);
    case kz::HOST_WIDE_TO_NARROW:
      return svc_wide_to_narrow(a);
    case kz::HOST_TO_LOWER:
      return svc_to_lower(a);
    case kz::HOST_TO_UPPER:
      return svc_to_upper(a);
    case kz::HOST_RESOLVE_ROUTINE:
      return svc_resolve_routine(a);
    case kz::HOST_CURRENT_TIME:
      return svc_current_time(a);
    case kz::HOST_TIME_TO_FIELDS:
      return svc_time_to_fields(a);
    case kz::HOST_FIELDS_TO_TIME:
      return svc_fields_to_time(a);
    case kz::HOST_VERSION:
      return svc_version(a);
    case kz::HOST_ENTROPY_32:
      return svc_entropy_32(a);
    case kz::HOST_ENTROPY_64:
      return svc_entropy_64(a);
    case kz::HOST_EXCHANGE_FILTER:
      return svc_exchange_filter(a);
    case kz::HOST_REGISTER_GUARD:
      return svc_register_guard(a);
    case kz::HOST_VERIFY_FILE:
      return svc_verify_file(a);
    case kz::HOST_LOCK_CREATE:
      return svc_lock_create(a);
    case kz::HOST_LOCK_ACQUIRE:
      return svc_lock_acquire(a);
    case kz::HOST_LOCK_RELEASE:
      return svc_lock_release(a);
    case kz::HOST_LOCK_DESTROY:
      return svc_lock_destroy(a);
    case kz::HOST_DEVICE_CONTEXT:
      return svc_device_context(a);
    case kz::HOST_PROBE_LOADER:
      return svc_probe_loader(a);
    default:
      return kz::RESULT_UNSUPPORTED;
  }
}

// File work pages and waits: only at PASSIVE_LEVEL.
bool needs_passive_level(kz::u32 code) {
  return (code >= kz::HOST_OPEN_FILE && code <= kz::HOST_FIND_CLOSE) ||
         code == kz::HOST_VERIFY_FILE;
}

// The order of the answers matters: the hook comes first, then a planned failure or an override,
// then the refusal of a missing array, and only then real work. A test can therefore answer even a
// call whose array address is null.
ResultCode serve(kz::u32 code, bool packed, bool array_missing, const HostWord* words) {
  // Checked before anything can answer, so a file call at the wrong level is noticed even when a
  // hook or override replaces the service.
  if (needs_passive_level(code))
    require_passive_level(("host service " + std::to_string(code)).c_str());
  ServiceHook hook;
  std::optional<ResultCode> forced;
  {
    ServiceState& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (s.logging) {
      Call c;
      c.code = code;
      c.packed = packed;
      c.array_missing = array_missing;
      // A packed call logs just the words its service reads. For a plain call the number of words
      // passed is not known, so all kMax are logged.
      if (!array_missing) c.words.assign(words, words + (packed ? arity(code) : Args::kMax));
      s.log.push_back(std::move(c));
    }
    // The hook is copied so that it can run after the lock is released, even if it installs
    // another hook.
    hook = s.hook;
    auto it = s.overrides.find(code);
    if (it != s.overrides.end()) forced = it->second;
    auto plan = s.planned.find(code);
    // The countdown runs on each call of this code, also when the hook goes on to answer it. On
    // the call that reaches 0 the planned result replaces an override, and the plan is removed, so
    // later calls behave as before.
    if (plan != s.planned.end() && --plan->second.calls_left == 0) {
      forced = plan->second.result;
      s.planned.erase(plan);
    }
  }
  if (hook) {
    if (auto answer = hook(code, words)) return *answer;
  }
  if (forced) return *forced;
  if (array_missing) return kz::RESULT_BAD_ARGUMENT;
  // With an argument it sets a base directory; with 0 it is the probe.
  if (is_loader_code(code) && (code != kz::LOADER_SET_BASE_DIRECTORY || words[0] != 0)) {
    kz::HostServiceFn target;
    {
      // The target is read under the lock but called after it, since the loader may call services
      // again from inside.
      std::lock_guard<std::mutex> g(state().mu);
      target = state().loader_codes;
    }
    if (target) return forward_loader_code(target, code, Args(words));
  }
  // Without a loader function, loader codes come here too; one that dispatch has no case for
  // answers RESULT_UNSUPPORTED.
  return dispatch(code, Args(words));
}

}  // namespace

HostWord Args::word(int i) const {
  // The fault makes a handler that asks for too many words visible, while the 0 lets it continue
  // with a null or zero argument.
  if (i < 0 || i >= count_) {
    report_fault("argument word " + std::to_string(i) + " of a call with " +
                 std::to_string(count_));
    return 0;
  }
  return words_[i];
}

// Takes the state mutex, so it must not be called by code that already holds it.
void report_fault(const std::string& what) {
  ServiceState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.faults.push_back(what);
}

std::vector<std::string> faults() {
  ServiceState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return s.faults;
}

// Leaves code at 0 and fills in routine, which is how the counting functions tell these entries
// from service calls.
void log_routine_call(const char* routine, std::vector<HostWord> words) {
  ServiceState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (!s.logging) return;
  Call c;
  c.words = std::move(words);
  c.routine = routine;
  s.log.push_back(std::move(c));
}

// Returns a copy, so the caller can walk it while further calls are logged.
std::vector<Call> call_log() {
  ServiceState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return s.log;
}

std::size_t count_calls(kz::u32 code) {
  ServiceState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  std::size_t n = 0;
  // The test for an empty routine name keeps kernel routine entries, whose code is 0, out of a
  // count for code 0.
  for (const Call& c : s.log) n += c.code == code && c.routine.empty();
  return n;
}

std::size_t count_routine_calls(const std::string& routine) {
  ServiceState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  std::size_t n = 0;
  for (const Call& c : s.log) n += c.routine == routine;
  return n;
}

void clear_call_log() {
  ServiceState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.log.clear();
}

void set_call_logging(bool on) {
  ServiceState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.logging = on;
}

void override_service(kz::u32 code, std::optional<ResultCode> result) {
  ServiceState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (result)
    s.overrides[code] = *result;
  else
    s.overrides.erase(code);
}

void set_service_hook(ServiceHook hook) {
  ServiceState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.hook = std::move(hook);
}

// With nth 3 the counter starts at 3, two calls bring it to 1, and the third brings it to 0 and
// fails. A new plan for the same code replaces the old one.
void fail_call(kz::u32 code, std::size_t nth, ResultCode result) {
  ServiceState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  // Zero has to remove the plan rather than be stored: serve decrements before it compares, so a
  // stored 0 would wrap to a huge count.
  if (nth == 0)
    s.planned.erase(code);
  else
    s.planned[code] = {nth, result};
}

void serve_loader_codes_with(kz::HostServiceFn loader_service) {
  ServiceState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.loader_codes = loader_service;
}

void reset() {
  // The other parts are reset before the lock is taken. A fault one of them reports can then take
  // the mutex, and the clearing below removes it.
  reset_memory();
  reset_locks();
  reset_files();
  reset_time();
  reset_environment();
  reset_routines();
  ServiceState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.faults.clear();
  s.log.clear();
  s.logging = true;
  s.overrides.clear();
  s.hook = nullptr;
  s.loader_codes = nullptr;
  s.planned.clear();
}

// Arrives from the loader on its own (possibly 12 KiB) stack, aligned to 4
// only: read the words there, then do the real work on the host stack.
extern "C" KZ_SIM_CALLBACK ResultCode sim_service(kz::u32 code, ...) {
  // Starts as zeros, so words that a packed call does not supply read as 0.
  HostWord words[Args::kMax] = {};
  va_list ap;
  va_start(ap, code);
  const bool packed = (code & kz::SERVICE_PACKED) != 0;
  bool array_missing = false;
  // The flag is removed before the code is used, so the log, overrides and dispatch see the same
  // number for both call forms.
  code &= ~kz::SERVICE_PACKED;
  if (packed) {
    const HostWord* array = va_arg(ap, const HostWord*);
    array_missing = array == nullptr;
    const int n = array ? arity(code) : 0;
    for (int i = 0; i < n; ++i) words[i] = array[i];
  } else {
    // Reads kMax words however many the service uses, since a plain call carries no count.
    for (HostWord& w : words) w = va_arg(ap, HostWord);
  }
  va_end(ap);
  // Capturing by reference works because on_host_stack hands back the result before this frame
  // ends.
  return on_host_stack([&] { return serve(code, packed, array_missing, words); });
}

}  // namespace sim
