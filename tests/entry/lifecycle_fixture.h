#pragma once
// Tests that start the loader with the simulator as its host, which resolves
// no kernel routine unless the test hands it one; every test ends with the
// loader stopped.

#include "bridge/loader_interface.h"
#include "bridge/module_entry.h"
#include "entry/lifecycle.h"
#include "entry/loader_service.h"
#include "tests/entry/entry_host.h"
#include "tests/support/host_test.h"

namespace kz_test {

using kz::HostWord;
using kz::ResultCode;
using kz::u32;

inline ResultCode start_loader(kz::HostServiceFn host, u32 flags, void** out = nullptr) {
  void* ignored = nullptr;
  return module_init_entry(kz::REASON_START, out ? out : &ignored, nullptr, 0, host, flags,
                           nullptr);
}

inline ResultCode stop_loader() {
  void* ignored = nullptr;
  return module_init_entry(kz::REASON_STOP, &ignored, nullptr, 0, nullptr, 0, nullptr);
}

class LoaderTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    sim::resolve_to({});
    sim::set_current_time(0x65000000);  // every run sees the same day
  }
  // Stops until the loader refuses: the count is back at 0.
  void ReleaseBeforeLeakCheck() override {
    int guard = 0;
    while (stop_loader() == kz::RESULT_OK && ++guard < 100) {
    }
  }
  const kz::HostServiceFn host = sim::sim_service;
};

}  // namespace kz_test
