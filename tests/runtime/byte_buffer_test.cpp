/*
 * Checks how a growable byte buffer sizes its storage, what its bytes hold after each change and
 * what a refused call leaves behind. The tests write known bytes with fill, run one operation and
 * compare a copy made by bytes_of. The simulated host can be told to fail an allocation, and its
 * count of live blocks shows whether storage was given back.
 */
#include <cstring>
#include <vector>

#include "runtime/byte_buffer.h"
#include "tests/support/host_test.h"

namespace kz_test {
namespace {

using kz::ByteBuffer;

class ByteBufferTest : public kz_test::HostTest {};

std::vector<uint8_t> bytes_of(const ByteBuffer& b) {
  return std::vector<uint8_t>(b.data(), b.data() + b.size());
}

// A failing ASSERT leaves only this helper, so the calling test would go on with an unfilled
// buffer.
void fill(ByteBuffer& b, std::initializer_list<uint8_t> bytes) {
  ASSERT_TRUE(b.resize(static_cast<int32_t>(bytes.size())));
  std::memcpy(b.data(), bytes.begin(), bytes.size());
}

TEST_F(ByteBufferTest, GrowthRule) {
  // With step 0 the reserve is size / 8 held between 4 and 1024: 100 / 8 = 12 gives 112, 10 / 8 =
  // 1 is raised to 4 and gives 14, 20000 / 8 = 2500 is cut to 1024 and gives 21024.
  struct Case {
    int32_t start_size;  // allocated exactly, capacity == size
    int32_t step;
    int32_t grow_to;
    int32_t capacity;
  } cases[] = {
      {100, 0, 101, 112},        // an eighth of the size
      {10, 0, 11, 14},           // at least 4
      {20000, 0, 20001, 21024},  // at most 1024
      {10, 0, 100, 100},         // n beyond capacity + step is taken as it is
      {10, 7, 11, 17},           // an explicit step
      {0, 500, 10, 500},         // the first allocation reserves the step
      {0, 0, 10, 10},
  };
  for (const auto& c : cases) {
    ByteBuffer b;
    if (c.start_size) ASSERT_TRUE(b.resize(c.start_size));
    ASSERT_EQ(b.capacity(), c.start_size);
    ASSERT_TRUE(b.resize(c.grow_to, c.step));
    EXPECT_EQ(b.capacity(), c.capacity) << c.start_size << " -> " << c.grow_to;
    EXPECT_EQ(b.size(), c.grow_to);
  }
}

TEST_F(ByteBufferTest, GrownBytesAreZeroAndZeroSizeFreesTheStorage) {
  ByteBuffer b;
  ASSERT_TRUE(b.resize(8));
  // The marker makes stale bytes visible: after shrinking to 3, growing back to 8 must clear bytes
  // 3 to 7.
  std::memset(b.data(), 0xAB, 8);
  ASSERT_TRUE(b.resize(3));
  ASSERT_TRUE(b.resize(8));  // regrown inside the capacity
  EXPECT_EQ(bytes_of(b), (std::vector<uint8_t>{0xAB, 0xAB, 0xAB, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(b.resize(20));  // regrown by reallocation
  for (int i = 8; i < 20; ++i) EXPECT_EQ(b.data()[i], 0) << i;

  ASSERT_TRUE(b.resize(0));
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(b.capacity(), 0);
  EXPECT_EQ(sim::memory_stats().live_blocks, 0u);
  ASSERT_TRUE(b.resize(5, 64));
  EXPECT_EQ(b.capacity(), 64);
  EXPECT_FALSE(b.resize(-1));
  EXPECT_EQ(b.size(), 5);
}

TEST_F(ByteBufferTest, RefusedMemoryLeavesTheBufferIntact) {
  ByteBuffer b;
  fill(b, {1, 2, 3, 4});
  sim::fail_allocation(1);
  EXPECT_FALSE(b.resize(100));
  EXPECT_EQ(b.size(), 4);
  EXPECT_EQ(b.capacity(), 4);
  EXPECT_EQ(bytes_of(b), (std::vector<uint8_t>{1, 2, 3, 4}));
  sim::fail_allocation(1);
  EXPECT_FALSE(b.insert_gap(0, 2));
  ByteBuffer other;
  fill(other, {9, 9, 9});
  // Armed after other is filled, so that the failure hits the append and not the allocation for
  // other's bytes.
  sim::fail_allocation(1);
  EXPECT_FALSE(b.append(other));
  EXPECT_EQ(bytes_of(b), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(ByteBufferTest, AssignAppendAndInsert) {
  ByteBuffer a, b;
  fill(a, {1, 2, 3});
  fill(b, {7});
  EXPECT_FALSE(a.assign(a));
  EXPECT_FALSE(a.append(a));
  ASSERT_TRUE(b.append(a));
  EXPECT_EQ(bytes_of(b), (std::vector<uint8_t>{7, 1, 2, 3}));
  ASSERT_TRUE(b.insert_gap(0, 2));
  EXPECT_EQ(b.size(), 6);
  EXPECT_EQ(std::vector<uint8_t>(b.data() + 2, b.data() + 6), (std::vector<uint8_t>{7, 1, 2, 3}));
  // Position 3 lies behind the two gap bytes and the 7, so 1, 2, 3 move to indexes 4, 5, 6. What
  // the gap itself holds is not checked.
  ASSERT_TRUE(b.insert_gap(3, 1));
  EXPECT_EQ(b.size(), 7);
  EXPECT_EQ(b.data()[2], 7);
  EXPECT_EQ(b.data()[4], 1);
  EXPECT_EQ(b.data()[5], 2);
  EXPECT_EQ(b.data()[6], 3);
  EXPECT_FALSE(b.insert_gap(8, 1));  // beyond the end
  ASSERT_TRUE(a.assign(b));
  EXPECT_EQ(bytes_of(a), bytes_of(b));

  ByteBuffer empty;
  ASSERT_TRUE(empty.insert_gap(0, 3));
  EXPECT_EQ(empty.size(), 3);
}

TEST_F(ByteBufferTest, CopyRange) {
  // A count of 0 succeeds whatever the offsets. Otherwise the destination offset must be below the
  // destination's size: a copy may run past the end but not start there.
  struct Case {
    const char* what;
    int32_t dst_size, src_off, dst_off, count;
    bool ok;
    int32_t dst_size_after;
  } cases[] = {
      {"count 0 whatever the offsets", 4, 99, -5, 0, true, 4},
      {"inside", 4, 1, 0, 3, true, 4},
      {"grows the destination", 4, 0, 2, 6, true, 8},
      {"destination offset at its end", 4, 0, 4, 1, false, 4},
      {"negative destination offset", 4, 0, -1, 1, false, 4},
      {"source range past its end", 4, 5, 0, 4, false, 4},
      {"negative source offset", 4, -1, 0, 2, false, 4},
      {"source offset near the top of int", 4, 0x7FFFFFFF, 0, 1, false, 4},
      {"negative count", 4, 0, 0, -1, false, 4},
  };
  for (const auto& c : cases) {
    ByteBuffer src, dst;
    fill(src, {10, 11, 12, 13, 14, 15, 16, 17});
    ASSERT_TRUE(dst.resize(c.dst_size));
    EXPECT_EQ(ByteBuffer::copy_range(src, c.src_off, dst, c.dst_off, c.count), c.ok) << c.what;
    EXPECT_EQ(dst.size(), c.dst_size_after) << c.what;
    if (c.ok && c.count)
      EXPECT_EQ(std::memcmp(dst.data() + c.dst_off, src.data() + c.src_off, c.count), 0) << c.what;
  }
}

TEST_F(ByteBufferTest, CopyRangeWithinOneBufferOverlapping) {
  ByteBuffer b;
  fill(b, {1, 2, 3, 4, 5});
  // A plain forward byte copy would reread what it had just written and give 1 2 1 2 1 2 1.
  // Growing from 5 to 7 bytes can also move the storage, so a source pointer taken before the
  // growth would be stale.
  ASSERT_TRUE(ByteBuffer::copy_range(b, 0, b, 2, 5));  // grows the buffer it reads
  EXPECT_EQ(bytes_of(b), (std::vector<uint8_t>{1, 2, 1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace kz_test
