/*
 * Gives each test a freshly reset simulator as the active host and turns the problems it reports
 * afterwards into test failures.
 */
#include "tests/support/host_test.h"

#include "bridge/host_call.h"

namespace kz_test {

void HostTest::SetUp() {
  sim::reset();
  kz::set_active_host(sim::sim_service);
}

void HostTest::TearDown() {
  // Must come before the checks, or objects kept on purpose would count as leaks.
  ReleaseBeforeLeakCheck();
  for (const auto& line : sim::leak_report()) ADD_FAILURE() << line;
  for (const auto& line : sim::lock_errors()) ADD_FAILURE() << line;
  for (const auto& line : sim::faults()) ADD_FAILURE() << line;
  EXPECT_EQ(sim::live_locks(), 0u) << "locks left alive";
  kz::set_active_host(nullptr);
  sim::reset();
}

}  // namespace kz_test
