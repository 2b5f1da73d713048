// The runner drives the real DLL: start and stop on the kernel stack, two
// copies side by side, and leaks seen after the last stop.

#include <algorithm>

#include "bridge/host_services.h"
#include "host/failure_injection.h"
#include "host/kernel_stack.h"
#include "tests/e2e/support/dll_fixture.h"

namespace kz_test {
namespace {

// Shares its name with sim::DllRunner, so a use of the simulator's class in these tests has to be
// written with its namespace.
class DllRunner : public kz_test::DllTest {};

TEST_F(DllRunner, StartsAndStopsTheRealDllOnTheKernelStack) {
  ASSERT_EQ(start(), kz::RESULT_OK);
  ASSERT_NE(loader().interface_address(), 0u);
  // Word 1 of the interface is the host callback and word 2 the service function.
  EXPECT_EQ(loader().interface_word(1), word(reinterpret_cast<void*>(sim::sim_service)));
  const auto base = word(loader().image().base());
  // The service function must lie in the mapped image, from base up to but not including base plus
  // size. This shows that the DLL's own code is in use and not a copy linked into the test.
  EXPECT_GE(loader().interface_word(2), base);
  EXPECT_LT(loader().interface_word(2), base + loader().image().size());
  EXPECT_EQ(stop(), kz::RESULT_OK);
  // Above 0 shows that the loader really ran on the simulated kernel stack; below the full size
  // shows that it had room to spare.
  EXPECT_GT(loader().stack_high_water(), 0u);
  EXPECT_LT(loader().stack_high_water(), sim::kKernelStackSize);
}

TEST_F(DllRunner, TwoCopiesAreSeparateLoaders) {
  ASSERT_EQ(start(), kz::RESULT_OK);
  ASSERT_EQ(start_second(), kz::RESULT_OK);
  EXPECT_NE(loader().interface_address(), second_loader().interface_address());
  const std::u16string first_dir = u"C:\\first\\";
  // Only the first copy is given a directory, and only the first is stopped, so that state shared
  // between the two would have a chance to show.
  EXPECT_EQ(loader().service(3023, {word(first_dir.c_str())}), kz::RESULT_OK);
  EXPECT_EQ(stop(), kz::RESULT_OK);
  // The second copy still serves after the first stopped.
  std::uint32_t record = 0;
  // NOT_FOUND is the answer of a loader that is running and knows no record 1.
  EXPECT_EQ(second_loader().service(3037, {1, word(&record)}), kz::RESULT_NOT_FOUND);
}

TEST_F(DllRunner, ForwardedCallsReachTheSimulatorAndLeaksShowAfterTheStop) {
  ASSERT_EQ(start(), kz::RESULT_OK);
  void* block = nullptr;
  // Drops the calls of the start, so that the count below covers the forwarded allocation alone.
  sim::clear_call_log();
  // The block is left unfreed on purpose, so the stop has one leak of 40 bytes to report. Exactly
  // one problem is expected below, which means that the loader freed all of its own blocks.
  ASSERT_EQ(loader().service(kz::HOST_ALLOC, {40, word(&block)}), kz::RESULT_OK);
  ASSERT_EQ(sim::count_calls(kz::HOST_ALLOC), 1u);
  EXPECT_EQ(sim::call_log().back().words[0], 40u);
  EXPECT_EQ(stop(), kz::RESULT_OK);
  auto problems = sim::DllRunner::problems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("leak: 40 bytes"), std::string::npos) << problems[0];
  expect_leaks(1);
}

}  // namespace

namespace {

// Names the loader asked service 703 for (the texts live in the DLL image).
std::vector<std::string> looked_up_names() {
  // Copies of the texts in the order they were asked for, with repeats kept.
  std::vector<std::string> names;
  for (const sim::Call& c : sim::call_log())
    if (c.code == kz::HOST_RESOLVE_ROUTINE)
      names.push_back(reinterpret_cast<const char*>(c.words[0]));
  return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(DllRunner, OlderKernelsLetTheLoaderResolveThroughTheExportImages) {
  sim::set_kernel_version({6, 1, 7601});
  ASSERT_EQ(start(), kz::RESULT_OK);
  EXPECT_TRUE(contains(looked_up_names(), "ZwClose")) << "version 6: the host resolves the table";
  for (const char* name : {"KeSaveExtendedProcessorState", "KeRestoreExtendedProcessorState"})
    EXPECT_TRUE(contains(looked_up_names(), name)) << name;
  ASSERT_EQ(stop(), kz::RESULT_OK);

  // Without this, the ZwClose asked for under version 6 would still be in the log and break the
  // check for version 5.
  sim::clear_call_log();
  sim::set_kernel_version({5, 1, 2600});
  ASSERT_EQ(start(), kz::RESULT_OK);
  const auto names = looked_up_names();
  // The bootstrap still asks the host for this name; only the table behind it is resolved another
  // way.
  EXPECT_TRUE(contains(names, "MmIsAddressValid"));
  EXPECT_FALSE(contains(names, "ZwClose")) << "version 5: the export tables resolve the table";
  EXPECT_EQ(sim::count_calls(kz::HOST_RESOLVE_ROUTINE), names.size());
}

}  // namespace

namespace {

TEST_F(DllRunner, EveryAllocationFailureDuringStartAndStopIsAbsorbedWithoutLeaks) {
  // The body holds a whole start and stop, so a repeated run begins with a stopped loader. Both
  // must succeed even when an allocation fails.
  sim::InjectionReport report = sim::inject_each_allocation_failure([&] {
    EXPECT_EQ(start(), kz::RESULT_OK);
    EXPECT_EQ(stop(), kz::RESULT_OK);
  });
  // With no allocation seen there would be nothing to fail, and the test would pass without having
  // tried anything.
  EXPECT_GT(report.allocations, 0u);
  RecordProperty("allocations", static_cast<int>(report.allocations));
  for (const std::string& problem : report.problems) ADD_FAILURE() << problem;
}

TEST_F(DllRunner, EveryRefusedLockDuringStartAndStopIsAbsorbed) {
  sim::InjectionReport report =
      sim::inject_each_call_failure(kz::HOST_LOCK_CREATE, kz::RESULT_FAILED, [&] {
        EXPECT_EQ(start(), kz::RESULT_OK);
        EXPECT_EQ(stop(), kz::RESULT_OK);
      });
  // Despite its name, the field counts the calls picked for failure, which here are lock
  // creations.
  EXPECT_GE(report.allocations, 2u) << "the registry lock and the exit list's lock at least";
  for (const std::string& problem : report.problems) ADD_FAILURE() << problem;
}

}  // namespace

namespace {

TEST_F(DllRunner, AHostServingLoaderCodesPassesThemToTheLoader) {
  ASSERT_EQ(start(), kz::RESULT_OK);
  kz::u32 record = 0;
  // First shows that the simulator refuses the code by itself, so the different answer below must
  // come from the loader.
  EXPECT_EQ(sim::sim_service(3037, 1, word(&record)), kz::RESULT_UNSUPPORTED);
  sim::serve_loader_codes_with(reinterpret_cast<kz::HostServiceFn>(loader().loader_service()));
  EXPECT_EQ(sim::sim_service(3037, 1, word(&record)), kz::RESULT_NOT_FOUND)
      << "the loader answered";
  // A packed call passes the address of an array of 32-bit words in place of the arguments. The
  // same two arguments must give the same answer as the plain call above.
  const kz::u32 packed[2] = {1, word(&record)};
  EXPECT_EQ(sim::sim_service(3037 | kz::SERVICE_PACKED, word(packed)), kz::RESULT_NOT_FOUND);
  EXPECT_EQ(sim::sim_service(3023, 0), kz::RESULT_UNSUPPORTED) << "the probe keeps its own answer";
  EXPECT_EQ(sim::sim_service(3000), kz::RESULT_UNSUPPORTED);
}

}  // namespace
}  // namespace kz_test
