// The real DLL builds its trust store at the first start when the host's
// version is below 10.3, leaves it to the host from 10.3 on, and frees it at
// the last stop (the fixture fails the test on anything left behind).

#include "bridge/host_services.h"
#include "tests/e2e/support/dll_fixture.h"

namespace kz_test {
namespace {

class TrustStoreE2eTest : public kz_test::DllTest {
 protected:
  struct Footprint {
    std::size_t blocks;
    std::size_t locks;
    std::size_t lock_creations;
  };
  // What a first start with this host version leaves allocated.
  Footprint start_with_version(std::uint16_t major, std::uint8_t minor, std::uint16_t build) {
    sim::set_host_version(sim::HostVersion{major, minor, build});
    sim::clear_call_log();
    EXPECT_EQ(start(), 0u);
    Footprint f{sim::memory_stats().live_blocks, sim::live_locks(),
                sim::count_calls(kz::HOST_LOCK_CREATE)};
    EXPECT_EQ(stop(), 0u);
    EXPECT_EQ(sim::memory_stats().live_blocks, 0u) << "the last stop must free everything";
    EXPECT_EQ(sim::live_locks(), 0u);
    return f;
  }
};

TEST_F(TrustStoreE2eTest, BuiltBelowVersion10Point3Only) {
  Footprint with_store = start_with_version(10, 2, 65535);  // 0x0A02FFFF
  Footprint without_store = start_with_version(10, 3, 0);   // 0x0A030000
  Footprint older_host = start_with_version(6, 1, 7601);
  // The store has its own host lock and holds the parsed anchors.
  EXPECT_EQ(with_store.locks, without_store.locks + 1);
  EXPECT_EQ(with_store.lock_creations, without_store.lock_creations + 1);
  EXPECT_GT(with_store.blocks, without_store.blocks + 100);
  EXPECT_EQ(older_host.blocks, with_store.blocks);
  EXPECT_LT(stack_high_water(), 12u * 1024u);
}

TEST_F(TrustStoreE2eTest, AHostWithoutVersionGetsAStore) {
  sim::set_host_version(sim::HostVersion{10, 3, 0});
  ASSERT_EQ(start(), 0u);
  std::size_t without_store = sim::live_locks();
  ASSERT_EQ(stop(), 0u);
  sim::set_host_version(std::nullopt);
  ASSERT_EQ(start(), 0u);
  EXPECT_EQ(sim::live_locks(), without_store + 1);
  // Later starts only count: the store is built once.
  ASSERT_EQ(start(), 0u);
  EXPECT_EQ(sim::live_locks(), without_store + 1);
  ASSERT_EQ(stop(), 0u);
  ASSERT_EQ(stop(), 0u);
  EXPECT_EQ(sim::memory_stats().live_blocks, 0u);
}

}  // namespace
}  // namespace kz_test
