#pragma once
// Tests that start the loader: the fake host answers, the simulator keeps the
// memory and lock accounts, and every test ends with the loader stopped.

#include "entry/bridge/loader_interface.h"
#include "entry/bridge/module_entry.h"
#include "entry/lifecycle.h"
#include "entry/loader_service.h"
#include "tests/entry/fake_host.h"
#include "tests/support/host_test.h"

namespace kz_test {

inline ResultCode start_loader(kz::HostServiceFn host, u32 flags, void** out = nullptr) {
  void* ignored = nullptr;
  return module_init_entry(kz::REASON_START, out ? out : &ignored, nullptr, 0, host, flags,
                           nullptr);
}

inline ResultCode stop_loader() {
  void* ignored = nullptr;
  return module_init_entry(kz::REASON_STOP, &ignored, nullptr, 0, nullptr, 0, nullptr);
}

class LoaderTest : public kz_test::HostTest {
 protected:
  // Stops until the loader refuses: the count is back at 0.
  void ReleaseBeforeLeakCheck() override {
    int guard = 0;
    while (stop_loader() == kz::RESULT_OK && ++guard < 100) {
    }
  }
  FakeHost host{0};
};

}  // namespace kz_test
