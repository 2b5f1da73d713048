// The default service function of a load when the host serves loader codes.
// The probe answer lives for the life of the loader image, so each answer is
// tested in a process of its own (see probe_refused_test.cpp).

#include "bridge/loader_probe.h"
#include "entry/dispatcher.h"
#include "tests/entry/lifecycle_fixture.h"

namespace kz_test {
namespace {

using ProbeTest = LoaderTest;

TEST_F(ProbeTest, HostThatAnswersServesLoaderCodesFromThenOn) {
  // No host callback: not serving, and no answer is kept.
  kz::set_active_host(nullptr);
  EXPECT_EQ(kz::service_for_module(nullptr), kz::loader_service);
  EXPECT_FALSE(kz::host_serves_loader_codes());

  sim::set_probe_answer(kz::RESULT_BAD_ARGUMENT);  // anything but 7000
  ASSERT_EQ(start_loader(host, 0), kz::RESULT_OK);
  sim::clear_call_log();
  EXPECT_EQ(kz::service_for_module(nullptr), host);
  const std::vector<sim::Call> calls = sim::call_log();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, kz::HOST_PROBE_LOADER);
  EXPECT_EQ(calls[0].words[0], 0u);

  // Kept: no second probe, even when the host would now answer otherwise.
  sim::set_probe_answer(kz::RESULT_UNSUPPORTED);
  EXPECT_TRUE(kz::host_serves_loader_codes());
  EXPECT_EQ(kz::service_for_module(nullptr), host);
  EXPECT_EQ(sim::count_calls(kz::HOST_PROBE_LOADER), 1u);
}

}  // namespace
}  // namespace kz_test
