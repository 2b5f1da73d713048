// The default service function of a load when the host answers the probe
// with 7000: the module gets loader_service. See probe_serving_test.cpp.

#include "bridge/loader_probe.h"
#include "entry/dispatcher.h"
#include "tests/entry/lifecycle_fixture.h"

namespace kz_test {
namespace {

using ProbeTest = LoaderTest;

TEST_F(ProbeTest, HostAnswering7000LeavesModulesWithTheLoader) {
  sim::set_probe_answer(kz::RESULT_UNSUPPORTED);
  ASSERT_EQ(start_loader(host, 0), kz::RESULT_OK);
  sim::clear_call_log();
  EXPECT_EQ(kz::service_for_module(nullptr), kz::loader_service);
  sim::set_probe_answer(kz::RESULT_OK);
  EXPECT_FALSE(kz::host_serves_loader_codes());
  EXPECT_EQ(sim::count_calls(kz::HOST_PROBE_LOADER), 1u);
}

}  // namespace
}  // namespace kz_test
