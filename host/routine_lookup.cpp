// Service 703: kernel routine lookup by name, over a settable set of names.

#include <map>
#include <mutex>
#include <set>

#include "host/kernel_routines.h"
#include "host/services.h"

namespace sim {
namespace {

// Decides which routine names a lookup can find and answers the lookups. The setters replace the
// shared state under its mutex, and svc_resolve_routine reads it under the same lock: a map in own
// decides alone, otherwise only filters the built-in entries that routine_address searches.
struct LookupState {
  std::mutex mu;
  std::optional<std::set<std::string>> only;           // empty optional: every stand-in resolves
  std::optional<std::map<std::string, HostWord>> own;  // set: these and nothing else
};

LookupState& state() {
  static LookupState s;
  return s;
}

}  // namespace

// Ignores the filter and takes no lock, so svc_resolve_routine can call it while holding the
// mutex.
HostWord routine_address(const std::string& name) {
  for (const auto& list : {kernel_routine_entries(), image_routine_entries()})
    for (const RoutineEntry& e : list)
      if (e.name == name) return e.address;
  return 0;
}

void resolve_all_routines() {
  std::lock_guard<std::mutex> g(state().mu);
  state().only.reset();
  state().own.reset();
}

void resolve_only(const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> g(state().mu);
  state().only = std::set<std::string>(names.begin(), names.end());
  state().own.reset();
}

void resolve_all_but(const std::vector<std::string>& missing) {
  std::set<std::string> names;
  for (const auto& list : {kernel_routine_entries(), image_routine_entries()})
    for (const RoutineEntry& e : list) names.insert(e.name);
  // Names that match no entry are ignored.
  for (const std::string& name : missing) names.erase(name);
  std::lock_guard<std::mutex> g(state().mu);
  state().only = names;
  state().own.reset();
}

void resolve_to(const std::map<std::string, HostWord>& routines) {
  // The filter in only stays but has no effect while own is set; the other setters clear own to
  // end that.
  std::lock_guard<std::mutex> g(state().mu);
  state().own = routines;
}

void reset_routines() {
  resolve_all_routines();
  reset_kernel_routines();
  reset_image_routines();
}

ResultCode svc_resolve_routine(const Args& a) {
  const char* name = a.ptr<const char>(0);
  auto* out = a.ptr<HostWord>(1);
  if (!name || !out) return kz::RESULT_BAD_ARGUMENT;
  HostWord address = 0;
  {
    std::lock_guard<std::mutex> g(state().mu);
    if (state().own) {
      auto it = state().own->find(name);
      if (it != state().own->end()) address = it->second;
    } else if (!state().only || state().only->count(name)) {
      address = routine_address(name);
    }
  }
  // A name mapped to address 0 counts as not found, and the caller's slot is left untouched.
  if (!address) return kz::RESULT_NOT_FOUND;
  *out = address;
  return kz::RESULT_OK;
}

}  // namespace sim
