// Low resources: for every allocation N of a load-query-unload path, the run
// with the N-th allocation failing ends with a clean result code, leaves no
// registry entry behind and nothing allocated after the last stop.

#include "host/failure_injection.h"
#include "tests/loader/loader_e2e.h"

namespace kz_test {
namespace {

class LowResourcesTest : public LoaderE2eTest {
 protected:
  // One life cycle: start, load, query, unload, stop.
  void cycle(std::uint32_t number, std::uint32_t flags) {
    ASSERT_EQ(start(), 0u);
    Loaded m = load(number, flags);
    std::uint32_t found = 0;
    if (m.result == 0) {
      std::uint32_t description = 0, date = 0, data = 0;
      EXPECT_EQ(loader().service(3022, {m.record, word(&description), 0, 0, word(&date), 0, 0}), 0u);
      loader().service(3032, {m.record, 1, 1, word(&data), 0});
      EXPECT_EQ(loader().service(3020, {m.record}), 0u);
    } else {
      EXPECT_TRUE(m.result == 7001 || m.result == 7002) << m.result;
      EXPECT_EQ(m.record, 0u);
    }
    // No entry is left behind: only a record loaded before the sweep is found.
    EXPECT_EQ(loader().service(3037, {number, word(&found)}), resident_ ? 0u : 7016u);
    EXPECT_EQ(found, resident_);
    ASSERT_EQ(stop(), 0u);
  }

  std::uint32_t resident_ = 0;  // a record of the number loaded before the sweep

  void sweep(std::uint32_t number, std::uint32_t flags) {
    sim::InjectionReport report = sim::inject_each_allocation_failure([&] { cycle(number, flags); });
    EXPECT_GT(report.allocations, 2u);
    for (const auto& line : report.problems) ADD_FAILURE() << line;
  }
};

TEST_F(LowResourcesTest, HeaderOnlyLoad) {
  place("sample13", "kz012k_32.dll");
  sweep(13, 0x800);
}

TEST_F(LowResourcesTest, FullLoad) {
  sim::set_verify_answer(0);
  place("sample13", "kz012k_32.dll");
  sweep(13, 0);
  EXPECT_TRUE(sim::mapped_images().empty());
}

// A module in a version subdirectory, mapped as a copy because the kernel
// already maps the file for another load.
TEST_F(LowResourcesTest, VersionedFileMappedAsACopy) {
  sim::set_verify_answer(0);
  place("sample13", "kz012k_32/4/kz012k_32.dll");
  ASSERT_EQ(start(), 0u);
  Loaded resident = load(13);
  ASSERT_EQ(resident.result, 0u);
  resident_ = resident.record;
  cycle(13, 0);  // grows the registry's array once, for good
  sweep(13, 0);
  EXPECT_EQ(loader().service(3020, {resident.record}), 0u);
  ASSERT_EQ(stop(), 0u);
}

}  // namespace
}  // namespace kz_test
