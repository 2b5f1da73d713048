/*
 * Checks a growable array through item lifetimes, sparse writes, refused memory and relocation.
 * Live-item and reference counts show whether resizing constructs and destroys items in balance,
 * and the simulator's block statistics show when storage is returned. The fixture's teardown adds
 * a leak check to each test.
 */
#include "runtime/growable_array.h"
#include "runtime/byte_view.h"
#include "tests/support/host_test.h"

namespace kz_test {
namespace {

using kz::GrowableArray;

class GrowableArrayTest : public kz_test::HostTest {};

int g_alive = 0;
struct Counted {
  Counted() { ++g_alive; }
  // Copies count as live too, so items copied during relocation keep the balance only if their
  // originals are destroyed.
  Counted(const Counted& o) : tag(o.tag) { ++g_alive; }
  Counted& operator=(const Counted&) = default;
  ~Counted() { --g_alive; }
  int tag = 0;
};

TEST_F(GrowableArrayTest, ResizeConstructsAndDestroysItems) {
  g_alive = 0;
  {
    GrowableArray<Counted> a;
    ASSERT_TRUE(a.resize(10));
    EXPECT_EQ(g_alive, 10);
    EXPECT_EQ(a.capacity(), 10);
    for (int i = 0; i < 10; ++i) a.at(i)->tag = i;
    ASSERT_TRUE(a.resize(11));
    EXPECT_EQ(a.capacity(), 14) << "same growth rule as byte buffers";
    EXPECT_EQ(a.at(9)->tag, 9);
    EXPECT_EQ(a.at(10)->tag, 0);
    ASSERT_TRUE(a.resize(4));
    EXPECT_EQ(g_alive, 4);
    EXPECT_EQ(a.capacity(), 14);
    EXPECT_FALSE(a.resize(-1));
    // Four items remain, so index 4 is refused although the capacity is still 14.
    EXPECT_EQ(a.at(4), nullptr);
    EXPECT_EQ(a.at(-1), nullptr);

    ASSERT_TRUE(a.resize(0));
    EXPECT_EQ(g_alive, 0);
    EXPECT_EQ(a.capacity(), 0);
    EXPECT_EQ(sim::memory_stats().live_blocks, 0u);
    ASSERT_TRUE(a.resize(2));
  }
  EXPECT_EQ(g_alive, 0) << "the destructor destroys every item";
}

TEST_F(GrowableArrayTest, SetAtGrowsWithNullSlots) {
  GrowableArray<const char*> list;
  EXPECT_FALSE(list.set_at(-1, "x"));
  ASSERT_TRUE(list.set_at(list.count(), "a"));
  ASSERT_TRUE(list.set_at(3, "d"));
  EXPECT_EQ(list.count(), 4);
  EXPECT_STREQ(*list.at(0), "a");
  EXPECT_EQ(*list.at(1), nullptr);
  EXPECT_EQ(*list.at(2), nullptr);
  EXPECT_STREQ(*list.at(3), "d");
  ASSERT_TRUE(list.set_at(1, "b"));
  EXPECT_EQ(list.count(), 4);
}

TEST_F(GrowableArrayTest, RefusedMemoryLeavesTheArrayIntact) {
  GrowableArray<int> a;
  ASSERT_TRUE(a.resize(4));
  for (int i = 0; i < 4; ++i) *a.at(i) = i + 1;
  sim::fail_allocation(1);
  EXPECT_FALSE(a.resize(100));
  EXPECT_EQ(a.count(), 4);
  EXPECT_EQ(a.capacity(), 4);
  EXPECT_EQ(*a.at(3), 4);
  // Each armed failure is spent by one refusal. Count equals capacity here, so the append needs
  // memory.
  sim::fail_allocation(1);
  EXPECT_EQ(a.append_new(), nullptr);
  sim::fail_allocation(1);
  EXPECT_FALSE(a.set_at(10, 5));
  EXPECT_EQ(a.count(), 4);
}

TEST_F(GrowableArrayTest, ItemsHoldingReferencesSurviveRelocation) {
  GrowableArray<kz::ByteView> views;
  kz::ByteView source;
  const uint8_t bytes[] = {1, 2, 3};
  ASSERT_TRUE(source.set_bytes(bytes, 3));
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(views.append(source));  // many reallocations
  // The 40 items and the source itself each hold one reference.
  EXPECT_EQ(source.buffer().use_count(), 41);
  // The argument lives in the storage that append may replace, so it must be copied before that
  // storage is released.
  ASSERT_TRUE(views.append(*views.at(0)));  // an item of the array itself
  EXPECT_EQ(source.buffer().use_count(), 42);
  for (const auto& v : views) EXPECT_TRUE(kz::views_equal(v, source));
}

}  // namespace
}  // namespace kz_test
