// Offering the exception guard to the host (services 2410 and 2064).

#include "entry/exception_guard.h"
#include "bridge/load_flags.h"
#include "tests/entry/lifecycle_fixture.h"

namespace kz_test {
namespace {

// The tests compare only the address of this handler with the one in use.
kz::u32 KZ_CDECL host_handler(kz::ExceptionRecord*, kz::GuardRegistration*, void*, void*) {
  return 0;
}
kz::i32 KZ_CDECL host_filter(kz::u32, kz::ExceptionPointers*) { return 0; }

using GuardOfferTest = LoaderTest;

TEST_F(GuardOfferTest, RefusedPreferredModeFallsBackToModeOne) {
  // The override refuses every registration, so mode 1 fails like mode 2. The start must succeed
  // all the same and keep the loader's own handler.
  sim::override_service(kz::HOST_REGISTER_GUARD, kz::RESULT_UNSUPPORTED);
  ASSERT_EQ(start_loader(host, kz::FLAG_EXCEPTION_GUARD), kz::RESULT_OK);
  std::vector<sim::Call> offers;
  for (const sim::Call& c : sim::call_log())
    if (c.code == kz::HOST_REGISTER_GUARD || c.code == kz::HOST_EXCHANGE_FILTER)
      offers.push_back(c);
  ASSERT_EQ(offers.size(), 3u);
  EXPECT_EQ(offers[0].code, kz::HOST_REGISTER_GUARD);
  EXPECT_EQ(offers[0].words[0], 2u);
  EXPECT_EQ(offers[1].code, kz::HOST_REGISTER_GUARD);
  EXPECT_EQ(offers[1].words[0], 1u);
  EXPECT_EQ(offers[1].words[1], offers[0].words[1]) << "not the same handler variable";
  EXPECT_EQ(offers[2].code, kz::HOST_EXCHANGE_FILTER);
  EXPECT_EQ(offers[2].words[0], 0u);
  EXPECT_EQ(kz::guard_handler_in_use(), kz::guard_handler);
}

TEST_F(GuardOfferTest, HostMayReplaceHandlerAndFilter) {
  sim::set_service_hook([](u32 code, const HostWord* w) -> std::optional<ResultCode> {
    if (code == kz::HOST_REGISTER_GUARD) {
      // The second word is the address of the loader's handler variable, so a write through it
      // replaces the handler. The filter below is exchanged in the same way.
      auto* slot = reinterpret_cast<kz::GuardHandlerFn*>(w[1]);
      EXPECT_EQ(*slot, kz::guard_handler) << "the loader's handler was not offered";
      *slot = host_handler;
      return kz::RESULT_OK;
    }
    if (code == kz::HOST_EXCHANGE_FILTER) {
      auto* slot = reinterpret_cast<kz::ExceptionFilterFn*>(w[1]);
      EXPECT_NE(*slot, nullptr);
      // The default filter gets no exception pointers here, so it must answer 1 without reading
      // them.
      EXPECT_EQ((*slot)(0xC0000005u, nullptr), 1) << "the default filter answers 1";
      *slot = host_filter;
      return kz::RESULT_OK;
    }
    // An empty answer leaves the other services to the simulator, which the start still needs.
    return std::nullopt;
  });
  ASSERT_EQ(start_loader(host, kz::FLAG_EXCEPTION_GUARD), kz::RESULT_OK);
  EXPECT_EQ(sim::count_calls(kz::HOST_REGISTER_GUARD), 1u);  // mode 2 accepted: no mode 1
  EXPECT_EQ(kz::guard_handler_in_use(), host_handler);
  EXPECT_EQ(kz::exception_filter(), host_filter);
}

}  // namespace
}  // namespace kz_test
