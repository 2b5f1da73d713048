// A sample engine module: a freestanding DLL whose module_init_entry records
// its calls and behaves as its build options say, so that tests and the main
// job can watch a loader start, query and stop it.
//
// Build options (preprocessor):
//   MODULE_START_RESULT   what a start returns (default 0)
//   MODULE_NO_INTERFACE   leave the interface slot as the loader set it
//   MODULE_CLEAR_INTERFACE write 0 into the interface slot

#include <stdint.h>

#ifndef MODULE_START_RESULT
#define MODULE_START_RESULT 0
#endif

#define MODULE_CDECL __attribute__((cdecl))
#define MODULE_EXPORT __declspec(dllexport)

typedef uint32_t (*ServiceFn)(uint32_t code, ...);

namespace {

struct Interface {
  uint32_t reserved;
  ServiceFn host;
  ServiceFn service;
  uint32_t flags;
};

Interface g_interface = {0, nullptr, nullptr, 0};
ServiceFn g_service = nullptr;

// Starts and stops announce themselves to the host with a call it logs
// (entropy services 2040 and 2045), so a stop stays visible after the
// image is gone.
void announce(uint32_t code) {
  if (!g_service) return;
  uint64_t ignored = 0;
  g_service(code, &ignored);
}

// The module's own service: answers 1000 + code, so a caller can tell it
// reached the module.
extern "C" uint32_t MODULE_CDECL module_service(uint32_t code, ...) { return 1000 + code; }

}  // namespace

// What the module has seen, read by the tests through the export table.
struct ModuleLog {
  uint32_t starts;
  uint32_t stops;
  uint32_t last_flags;
  uint32_t data_size;
  uint32_t data_first_word;
  uint32_t host;
  uint32_t record;
  uint32_t alloc_result;   // host service 100 asked through the given service function
  uint32_t slot_on_entry;  // what the interface slot held when the start arrived
};
extern "C" {
MODULE_EXPORT ModuleLog module_log = {0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF, 0};
}

extern "C" MODULE_EXPORT uint32_t MODULE_CDECL module_init_entry(uint32_t reason, void** out,
                                                                 const void* data,
                                                                 uint32_t data_size, ServiceFn host,
                                                                 uint32_t flags, void* record) {
  if (reason == 1) {
    ++module_log.stops;
    announce(2045);
    return 0;
  }
  if (reason != 0) return 7000;
  ++module_log.starts;
  module_log.last_flags = flags;
  module_log.data_size = data_size;
  module_log.data_first_word = data && data_size >= 4 ? *static_cast<const uint32_t*>(data) : 0;
  module_log.host = reinterpret_cast<uintptr_t>(host);
  module_log.record = reinterpret_cast<uintptr_t>(record);
  module_log.slot_on_entry = out ? reinterpret_cast<uintptr_t>(*out) : 0;

  // A round trip through whatever service function the loader chose: the
  // host's allocation service, reached directly or forwarded by the loader.
  g_service = host;
  announce(2040);
  if (host) {
    void* block = nullptr;
    module_log.alloc_result = host(100, 64u, &block);
    if (module_log.alloc_result == 0) host(101, block);
  }

  g_interface.host = host;
  g_interface.service = module_service;
  g_interface.flags = flags;
#if defined(MODULE_CLEAR_INTERFACE)
  if (out) *out = nullptr;
#elif !defined(MODULE_NO_INTERFACE)
  if (out) *out = &g_interface;
#endif
  return MODULE_START_RESULT;
}
