/*
 * Checks raw memory routines and the allocation layer that gets its blocks from the host. The
 * first three tests need only local arrays. The later two run on the simulated host, arming a
 * refusal with fail_allocation and reading block counts from memory_stats.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "bridge/host_memory.h"
#include "runtime/memory.h"
#include "tests/support/host_test.h"

namespace kz_test {
namespace {

TEST(Memory, MoveHandlesOverlapBothWays) {
  char up[] = "abcdefghij";
  // Copying front to back would overwrite c and d before they were read and repeat ab.
  kz::mem_move(up + 2, up, 6);
  EXPECT_STREQ(up, "ababcdefij");
  char down[] = "abcdefghij";
  kz::mem_move(down, down + 3, 7);
  EXPECT_STREQ(down, "defghijhij");
}

TEST(Memory, CompareIsUnsigned) {
  // As signed bytes 0x80 would be -128 and sort below 0x7F; unsigned it is 128 against 127.
  const unsigned char a[] = {0x01, 0x80};
  const unsigned char b[] = {0x01, 0x7F};
  EXPECT_GT(kz::mem_compare(a, b, 2), 0);
  EXPECT_LT(kz::mem_compare(b, a, 2), 0);
  EXPECT_EQ(kz::mem_compare(a, a, 2), 0);
}

TEST(Memory, CopyAndFillEveryLengthAndAlignment) {
  unsigned char src[40], dst[40];
  for (int i = 0; i < 40; ++i) src[i] = static_cast<unsigned char>(i * 7 + 1);
  for (int off = 0; off < 4; ++off) {
    for (int n = 0; n < 32; ++n) {
      std::memset(dst, 0xEE, sizeof dst);
      // The two offsets add up to 3, so source and destination start at different offsets in each
      // round.
      kz::mem_copy(dst + off, src + (3 - off), n);
      EXPECT_EQ(std::memcmp(dst + off, src + (3 - off), n), 0);
      EXPECT_EQ(dst[off + n], 0xEE) << "wrote past the end, n=" << n;
      kz::mem_fill(dst, 0x5A, n);
      for (int i = 0; i < n; ++i) ASSERT_EQ(dst[i], 0x5A);
    }
  }
}

class HostMemory : public kz_test::HostTest {};

struct Counted : kz::HostAllocated {
  explicit Counted(int* c) : count(c) { ++*count; }
  virtual ~Counted() { --*count; }
  int* count;
};

TEST_F(HostMemory, ObjectsLiveInHostMemory) {
  int alive = 0;
  auto* p = kz::host_new<Counted>(&alive);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(sim::memory_stats().live_blocks, 1u);
  delete static_cast<Counted*>(p);  // virtual deleting destructor returns it to the host
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(sim::memory_stats().live_blocks, 0u);
}

TEST_F(HostMemory, RefusedAllocationIsNull) {
  sim::fail_allocation(1);
  int alive = 0;
  EXPECT_EQ(kz::host_new<Counted>(&alive), nullptr);
  EXPECT_EQ(alive, 0);
  void* p = kz::host_alloc(8);
  ASSERT_NE(p, nullptr);
  sim::fail_allocation(1);
  EXPECT_EQ(kz::host_realloc(p, 64), nullptr);  // the old block stays valid
  // The refused realloc left p with the caller; without this free the teardown would report a
  // leak.
  kz::host_free(p);
}

}  // namespace
}  // namespace kz_test
