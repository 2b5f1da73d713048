// The default service function of a load when the host serves loader codes.
// The probe answer lives for the life of the loader image, so each answer is
// tested in a process of its own (see probe_refused_test.cpp).

#include "entry/dispatcher.h"
#include "entry/bridge/loader_probe.h"
#include "tests/entry/lifecycle_fixture.h"

namespace kz_test {
namespace {

using ProbeTest = LoaderTest;

TEST_F(ProbeTest, HostThatAnswersServesLoaderCodesFromThenOn) {
  // No host callback: not serving, and no answer is kept.
  kz::set_active_host(nullptr);
  EXPECT_EQ(kz::service_for_module(nullptr), kz::loader_service);
  EXPECT_FALSE(kz::host_serves_loader_codes());

  host.answers[kz::HOST_PROBE_LOADER] = kz::RESULT_BAD_ARGUMENT;  // anything but 7000
  ASSERT_EQ(start_loader(host.callback(), 0), kz::RESULT_OK);
  host.calls.clear();
  EXPECT_EQ(kz::service_for_module(nullptr), host.callback());
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].code, kz::HOST_PROBE_LOADER);
  EXPECT_EQ(host.calls[0].words[0], 0u);

  // Kept: no second probe, even when the host would now answer otherwise.
  host.answers[kz::HOST_PROBE_LOADER] = kz::RESULT_UNSUPPORTED;
  EXPECT_TRUE(kz::host_serves_loader_codes());
  EXPECT_EQ(kz::service_for_module(nullptr), host.callback());
  EXPECT_EQ(host.count(kz::HOST_PROBE_LOADER), 1u);
}

}  // namespace
}  // namespace kz_test
