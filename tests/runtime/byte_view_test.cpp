/*
 * Checks views that select a range of a shared, reference-counted byte buffer. Narrowing and
 * copying a view share the buffer, while a write through a view that is not its sole holder must
 * leave the other views' bytes alone. The tests build views with view_of, apply an operation and
 * compare the visible bytes, the offset and length, or the host's count of live blocks. The last
 * tests cover comparing views and turning one into a C string.
 */
#include <cstring>
#include <vector>

#include "runtime/byte_view.h"
#include "tests/support/byte_views.h"
#include "tests/support/host_test.h"

namespace kz_test {
namespace {

using kz::ByteView;

class ByteViewTest : public kz_test::HostTest {};

TEST_F(ByteViewTest, SubViewStaysInsideItsParent) {
  // Each byte equals its index, so the first byte of a sub-view tells where in the buffer it
  // starts.
  ByteView whole = view_of({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  ByteView parent;
  ASSERT_TRUE(parent.sub_view(whole, 2, 6));  // bytes 2..7
  // The limit is start + len <= 6, the parent's length. {2, 5} would reach 7 and is refused
  // although the buffer has ten bytes; {1, 0x7FFFFFFF} would overflow a signed sum.
  struct Case {
    int32_t start, len;
    bool ok;
  } cases[] = {
      {0, 6, true},
      {6, 0, true},
      {3, 2, true},
      {7, 0, false},  // starts past the parent
      {2, 5, false},  // inside the buffer but past the parent's end
      {-1, 1, false},
      {1, -1, false},
      {0x7FFFFFFF, 1, false},
      {1, 0x7FFFFFFF, false},
      {0x7FFFFFFF, 0x7FFFFFFF, false},
  };
  for (const auto& c : cases) {
    ByteView v = view_of({0xEE});
    EXPECT_EQ(v.sub_view(parent, c.start, c.len), c.ok) << c.start << "," << c.len;
    if (c.ok) {
      // The offset counts from the start of the buffer, not of the parent: start 3 in a parent at
      // 2 gives 5.
      EXPECT_EQ(v.offset(), 2 + c.start);
      EXPECT_EQ(v.length(), c.len);
      if (c.len) EXPECT_EQ(v.data()[0], 2 + c.start);
    } else {
      EXPECT_EQ(bytes_of(v), std::vector<uint8_t>{0xEE}) << "a failed sub_view changes nothing";
    }
  }
  ByteView no_buffer, out;
  // Without a buffer even the empty range is refused.
  EXPECT_FALSE(out.sub_view(no_buffer, 0, 0));
  ASSERT_TRUE(parent.sub_view(parent, 1, 2));  // onto itself
  EXPECT_EQ(bytes_of(parent), (std::vector<uint8_t>{3, 4}));
}

TEST_F(ByteViewTest, ViewsShareOneBufferAndTheLastReleaseFreesIt) {
  ByteView a = view_of({1, 2, 3, 4});
  ByteView b, c;
  ASSERT_TRUE(b.sub_view(a, 1, 2));
  c = b;
  EXPECT_EQ(a.buffer().use_count(), 3);
  EXPECT_EQ(sim::memory_stats().live_blocks, 2u);  // the shared block and the bytes
  a.clear();
  b.clear();
  EXPECT_EQ(bytes_of(c), (std::vector<uint8_t>{2, 3}));
  // By now c is the last holder, so a self-assignment that released the old buffer before taking
  // the new one would free the bytes it still needs.
  c = c;
  c.clear();
  EXPECT_EQ(sim::memory_stats().live_blocks, 0u);
  EXPECT_EQ(c.data(), nullptr);
}

TEST_F(ByteViewTest, WritingThroughOneViewNeverChangesAnother) {
  ByteView a = view_of({1, 2, 3, 4});
  ByteView b = a;
  ASSERT_TRUE(b.resize(2));
  EXPECT_EQ(bytes_of(b), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(bytes_of(a), (std::vector<uint8_t>{1, 2, 3, 4}));

  ByteView c = a;
  ByteView src = view_of({9, 9});
  // c still shares its buffer with a here, so the copy must give c its own bytes before writing.
  ASSERT_TRUE(ByteView::copy_range(src, 0, c, 1, 2));
  EXPECT_EQ(bytes_of(c), (std::vector<uint8_t>{1, 9, 9, 4}));
  EXPECT_EQ(bytes_of(a), (std::vector<uint8_t>{1, 2, 3, 4}));

  ByteView alone = view_of({5, 6});
  ASSERT_TRUE(alone.resize(4));  // a buffer held alone grows in place
  EXPECT_EQ(bytes_of(alone), (std::vector<uint8_t>{5, 6, 0, 0}));
  ByteView fresh;
  ASSERT_TRUE(fresh.resize(3));
  EXPECT_EQ(bytes_of(fresh), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_FALSE(fresh.resize(-1));
}

TEST_F(ByteViewTest, PrivateCopies) {
  ByteView whole = view_of({1, 2, 3, 4, 5});
  ByteView part;
  ASSERT_TRUE(part.sub_view(whole, 1, 3));

  // The position must be below the length: 3 is refused rather than giving an empty tail, and a
  // refused call leaves the 7 in place. The byte 5 of the whole buffer must not show up, since the
  // tail ends where part ends.
  struct Case {
    int32_t pos;
    bool ok;
    std::vector<uint8_t> bytes;
  } cases[] = {{0, true, {2, 3, 4}}, {2, true, {4}}, {3, false, {7}}, {-1, false, {7}}};
  for (const auto& c : cases) {
    ByteView tail = view_of({7});
    EXPECT_EQ(tail.copy_tail(part, c.pos), c.ok) << c.pos;
    EXPECT_EQ(bytes_of(tail), c.bytes) << c.pos;
    if (c.ok) EXPECT_EQ(tail.offset(), 0);
  }
  ByteView tail = view_of({7});
  const ByteView no_buffer;
  EXPECT_TRUE(tail.copy_tail(no_buffer, 0)) << "an empty source succeeds";
  // Success does not mean the destination was replaced: with a source that has no buffer it keeps
  // its old bytes.
  EXPECT_EQ(bytes_of(tail), std::vector<uint8_t>{7});

  EXPECT_FALSE(tail.set_bytes(nullptr, 1));
  EXPECT_FALSE(tail.set_bytes("x", 0));
  ASSERT_TRUE(part.set_bytes(part.data() + 1, 2));  // from its own bytes
  EXPECT_EQ(bytes_of(part), (std::vector<uint8_t>{3, 4}));
}

TEST_F(ByteViewTest, CopyRangeGrowsTheDestinationFromItsBufferStart) {
  ByteView src = view_of({10, 11, 12, 13, 14, 15});
  ByteView dst = view_of({1, 2, 3, 4});
  ASSERT_TRUE(ByteView::copy_range(src, 0, dst, 2, 6));
  EXPECT_EQ(bytes_of(dst), (std::vector<uint8_t>{1, 2, 10, 11, 12, 13, 14, 15}));

  EXPECT_TRUE(ByteView::copy_range(src, 50, dst, 50, 0));
  EXPECT_FALSE(ByteView::copy_range(src, 0, dst, 8, 1));  // at the destination's end
  EXPECT_FALSE(ByteView::copy_range(src, 4, dst, 0, 3));  // past the source's end

  ByteView window;
  ByteView backing = view_of({0, 0, 1, 2, 3, 4});
  ASSERT_TRUE(window.sub_view(backing, 2, 4));  // 1 2 3 4 at offset 2
  // Writing 2 bytes at position 3 needs 3 + 2 = 5 bytes, one more than the window has, so the
  // window is resized.
  ASSERT_TRUE(ByteView::copy_range(src, 0, window, 3, 2));
  EXPECT_EQ(window.offset(), 0) << "a resized view starts at its buffer's start";
  EXPECT_EQ(window.length(), 5);
}

TEST_F(ByteViewTest, Comparisons) {
  ByteView abc = view_of({'a', 'b', 'c'});
  ByteView abd = view_of({'a', 'b', 'd'});
  ByteView high = view_of({'a', 'b', 0xF0});
  ByteView five = view_of({1, 2, 3, 4, 5});
  ByteView empty1, empty2;
  EXPECT_TRUE(views_equal(empty1, empty2));
  EXPECT_TRUE(views_equal(abc, view_of({'a', 'b', 'c'})));
  EXPECT_FALSE(views_equal(abc, abd));
  EXPECT_FALSE(views_equal(abc, five));
  EXPECT_TRUE(view_equals_bytes(abc, 3, "abc"));
  // The lengths must match too; a matching prefix is not enough.
  EXPECT_FALSE(view_equals_bytes(abc, 2, "ab"));
  EXPECT_TRUE(view_equals_bytes(empty1, 0, nullptr));

  // Lengths are compared first and their difference is the result: 3 - 5 = -2, and five against
  // abc gives 2 although its first byte is the smaller one. A null view also gives -2, so that
  // value alone does not tell the two cases apart. With equal lengths the first differing byte
  // decides; 0xF0 read as a signed char would sort below 'c' and turn the -1 into 1.
  struct Case {
    const ByteView* a;
    const ByteView* b;
    int32_t result;
  } cases[] = {
      {nullptr, &abc, -2}, {&abc, nullptr, -2},   {&abc, &five, -2},  // length difference
      {&five, &abc, 2},    {&abc, &abd, -1},      {&abd, &abc, 1},
      {&abc, &high, -1},  // unsigned bytes
      {&abc, &abc, 0},     {&empty1, &empty2, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(kz::compare_views(c.a, c.b), c.result);
}

TEST_F(ByteViewTest, ToCString) {
  ByteView abc = view_of({'a', 'b', 'c'});
  char out[8];
  std::memset(out, 'X', sizeof out);
  EXPECT_EQ(kz::to_c_string(abc, out, 3), 0) << "no room for the terminator";
  EXPECT_EQ(out[0], 'X');
  EXPECT_EQ(kz::to_c_string(abc, nullptr, 8), 0);
  EXPECT_EQ(kz::to_c_string(abc, out, 4), 3);
  EXPECT_STREQ(out, "abc");
  ByteView empty;
  // The result counts characters without the terminator, so 0 stands both for an empty view and
  // for a refusal. The text left from the call before shows that the terminator really was
  // written.
  EXPECT_EQ(kz::to_c_string(empty, out, 1), 0);
  EXPECT_STREQ(out, "");
}

}  // namespace
}  // namespace kz_test
