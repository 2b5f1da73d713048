// The growth rule and the hand-over vector that grows through its own
// allocator table.

#include <vector>

#include "bridge/host_memory.h"
#include "loader/byte_vector.h"
#include "runtime/growth_rule.h"
#include "tests/support/host_test.h"

namespace kz_test {
namespace {

// Checks how a new capacity is chosen and how the byte vector uses that rule when it asks its
// allocator table for memory. The table records each size and can refuse large ones, so a test
// reads the growth steps from the list of requests. Those records are static and shared, so the
// fixture resets them before each test.
TEST(CapacityGrowthTest, RuleAndLimits) {
  struct Case {
    kz::u32 capacity, need, limit, expected;
  } cases[] = {
      {0, 1, 0x3FFFFFFF, 1},
      {4, 5, 0x3FFFFFFF, 6},
      {12, 13, 0xFFFFFFFF, 18},
      {12, 100, 0xFFFFFFFF, 100},  // half of 12 is not more than a third of 100
      {0x3FFFFFF0, 0x3FFFFFF1, 0x3FFFFFFF, 0x3FFFFFFF},
      {0xC0000000, 0xC0000001, 0xFFFFFFFF, 0xFFFFFFFF},  // the sum would pass 32 bits
      {0xFFFFFFF0, 0xFFFFFFF1, 0xFFFFFFFF, 0xFFFFFFFF},
  };
  // Growth adds half the capacity, 12 + 6 = 18, unless the need is larger, and stops at the limit.
  for (const Case& c : cases)
    EXPECT_EQ(kz::next_capacity(c.capacity, c.need, c.limit), c.expected)
        << c.capacity << " -> " << c.need;
}

// A table that records its calls and can refuse sizes at or above a bound.
struct CountingTable {
  static inline std::vector<kz::u32> allocations;
  static inline int frees = 0;
  static inline kz::u32 refuse_from = 0xFFFFFFFF;
  static void* KZ_CDECL allocate(kz::u32 size) {
    // Recorded before the refusal is decided, so failed attempts are listed too.
    allocations.push_back(size);
    return size >= refuse_from ? nullptr : kz::host_alloc(size);
  }
  static void KZ_CDECL release(void* p) {
    ++frees;
    kz::host_free(p);
  }
  static constexpr kz::AllocatorTable table = {0, allocate, release};
};

class ByteVectorTest : public kz_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    CountingTable::allocations.clear();
    CountingTable::frees = 0;
    CountingTable::refuse_from = 0xFFFFFFFF;
  }
};

TEST_F(ByteVectorTest, GrowsThroughItsOwnTableAndKeepsContents) {
  kz::ByteVector v = kz::make_byte_vector(&CountingTable::table);
  const kz::u8 bytes[40] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_TRUE(kz::byte_vector_append(v, bytes, 12));
  const kz::u8* storage = v.data;
  // An append of nothing fits a full vector, so pointers into the storage stay good.
  ASSERT_TRUE(kz::byte_vector_append(v, bytes + 12, 0));  // fits: same storage
  EXPECT_EQ(v.data, storage);
  ASSERT_TRUE(kz::byte_vector_append(v, bytes, 4));  // 16: 12 + 6 = 18
  ASSERT_TRUE(kz::byte_vector_append(v, bytes, 2));  // fits in 18
  EXPECT_EQ(CountingTable::allocations, (std::vector<kz::u32>{12, 18}));
  // Growing released the old block of 12 once the larger one was in place.
  EXPECT_EQ(CountingTable::frees, 1);
  EXPECT_EQ(v.size, 18u);
  EXPECT_EQ(v.capacity, 18u);
  EXPECT_EQ(std::vector<kz::u8>(v.data, v.data + 12), std::vector<kz::u8>(bytes, bytes + 12));
  kz::byte_vector_free(v);
  EXPECT_EQ(CountingTable::frees, 2);
  EXPECT_EQ(v.data, nullptr);
}

TEST_F(ByteVectorTest, RefusedGrowthTriesExactlyTheNeededSize) {
  kz::ByteVector v = kz::make_byte_vector(&CountingTable::table);
  const kz::u8 bytes[16] = {};
  ASSERT_TRUE(kz::byte_vector_append(v, bytes, 12));
  CountingTable::refuse_from = 17;  // 18 is refused, 16 is not
  ASSERT_TRUE(kz::byte_vector_append(v, bytes, 4));
  // After 18 is refused the vector asks again for just 12 + 4 = 16.
  EXPECT_EQ(CountingTable::allocations, (std::vector<kz::u32>{12, 18, 16}));
  EXPECT_EQ(v.capacity, 16u);
  CountingTable::refuse_from = 0;  // nothing more
  // A failed append leaves size and capacity as they were.
  EXPECT_FALSE(kz::byte_vector_append(v, bytes, 1));
  EXPECT_EQ(v.size, 16u);
  EXPECT_EQ(v.capacity, 16u);
  kz::byte_vector_free(v);
}

TEST_F(ByteVectorTest, SizePastThirtyTwoBitsIsRefusedUnchanged) {
  kz::u8 byte = 0;
  // Built by hand over a single byte: 0xFFFFFFF0 + 0x11 would wrap to 1 and seem to fit, so the
  // refusal must come before any copy or allocation.
  kz::ByteVector v{&byte, 0xFFFFFFF0u, 0xFFFFFFF0u, &CountingTable::table};
  EXPECT_FALSE(kz::byte_vector_append(v, &byte, 0x11));
  EXPECT_EQ(v.size, 0xFFFFFFF0u);
  EXPECT_TRUE(CountingTable::allocations.empty());
}

}  // namespace
}  // namespace kz_test
