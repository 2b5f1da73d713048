// ByteWindow at its edges: the end of the window, empty reads, offsets and
// lengths whose sums wrap, and what a read that does not fit leaves behind.

#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/byte_window.h"

namespace kz_test {
namespace {

using kz::ByteWindow;
using kz::u16;
using kz::u32;
using kz::u8;
using kz::usize;

// The largest offset or length a caller can pass; adding anything to it wraps.
constexpr usize kMax = SIZE_MAX;
// 2^32 - 1: SIZE_MAX in the 32-bit builds, an ordinary large value in 64-bit ones.
constexpr usize kMax32 = 0xFFFFFFFFu;

// Byte i holds i + 1, so the expected value of a read can be computed from its offset.
const u8 kBytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
// Another buffer, so that an untouched `out` cannot be mistaken for a result.
const u8 kElsewhere[3] = {0xEE, 0xEE, 0xEE};

ByteWindow eight() { return ByteWindow(kBytes, sizeof kBytes); }

TEST(ByteWindow, SubAcceptsOnlyRangesInside) {
  struct Case {
    usize offset, length;
    bool fits;
  };
  // A check written as offset + length <= size would accept the wrapping rows: 2 + (kMax - 1)
  // wraps to 0, kMax + 2 and (kMax - 3) + 5 wrap to 1, and 8 + kMax wraps to 7, all within 8. The
  // offset has to be checked first and the length held against what remains after it.
  const Case cases[] = {
      {0, 0, true},
      {0, 8, true},
      {8, 0, true},  // empty, at the end
      {7, 1, true},
      {3, 5, true},
      {0, 9, false},
      {8, 1, false},
      {9, 0, false},
      {4, 5, false},
      // offset + length wraps to a value inside the window
      {2, kMax - 1, false},
      {kMax, 2, false},
      {kMax - 3, 5, false},
      {8, kMax, false},
      {kMax, 0, false},
      {kMax, kMax, false},
      // the same near 2^32, where a 32-bit sum wraps
      {2, kMax32 - 1, false},
      {kMax32, 2, false},
      {kMax32 - 3, 5, false},
      {kMax32, 0, false},
  };
  const ByteWindow w = eight();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", length " << c.length);
    // The query and the operation must agree on every row, so that a caller may test with one and
    // then use the other.
    EXPECT_EQ(w.contains(c.offset, c.length), c.fits);
    ByteWindow out(kElsewhere, sizeof kElsewhere);
    ASSERT_EQ(w.sub(c.offset, c.length, out), c.fits);
    if (c.fits) {
      EXPECT_EQ(out.data(), kBytes + c.offset);
      EXPECT_EQ(out.size(), c.length);
    } else {
      EXPECT_EQ(out.data(), kElsewhere) << "a refused sub changed its output";
      EXPECT_EQ(out.size(), sizeof kElsewhere);
    }
  }
}

TEST(ByteWindow, FromReachesTheEndButNotPast) {
  struct Case {
    usize offset;
    bool fits;
  };
  // Offset 8 equals the size and gives an empty window at the end; 9 is the first offset refused.
  const Case cases[] = {{0, true},  {5, true},       {8, true},
                        {9, false}, {kMax32, false}, {kMax, false}};
  const ByteWindow w = eight();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    ByteWindow out(kElsewhere, sizeof kElsewhere);
    ASSERT_EQ(w.from(c.offset, out), c.fits);
    EXPECT_EQ(out.data(), c.fits ? kBytes + c.offset : kElsewhere);
    EXPECT_EQ(out.size(), c.fits ? 8 - c.offset : sizeof kElsewhere);
  }
}

TEST(ByteWindow, NumbersAreReadLittleEndianOnlyWhenWhollyInside) {
  struct Case {
    usize offset;
    bool u8_fits, u16_fits, u32_fits;
  };
  // The offsets near the top are chosen so that offset + width wraps to 0 for some read: kMax for
  // one byte, kMax - 1 for two, kMax - 3 for four.
  const Case cases[] = {
      {0, true, true, true},
      {4, true, true, true},
      {5, true, true, false},
      {6, true, true, false},
      {7, true, false, false},
      {8, false, false, false},
      {kMax, false, false, false},
      {kMax - 1, false, false, false},
      {kMax - 3, false, false, false},
      {kMax32, false, false, false},
      {kMax32 - 1, false, false, false},
      {kMax32 - 3, false, false, false},
  };
  const ByteWindow w = eight();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    // Filler values that no successful read of these bytes can give, so a refused read that still
    // wrote its output is noticed.
    u8 byte = 0xA5;
    u16 half = 0xA5A5;
    u32 word = 0xA5A5A5A5u;
    ASSERT_EQ(w.read_u8(c.offset, byte), c.u8_fits);
    ASSERT_EQ(w.read_u16(c.offset, half), c.u16_fits);
    ASSERT_EQ(w.read_u32(c.offset, word), c.u32_fits);
    // At offset 4 first is 5, which makes the 16-bit value 0x0605 and the 32-bit value 0x08070605.
    // For huge offsets the cast may drop bits, but then no read fits and first goes unused.
    const u32 first = static_cast<u32>(c.offset) + 1;  // kBytes[i] == i + 1
    EXPECT_EQ(byte, c.u8_fits ? first : 0xA5u);
    EXPECT_EQ(half, c.u16_fits ? (first + 1) << 8 | first : 0xA5A5u);
    EXPECT_EQ(word, c.u32_fits ? (first + 3) << 24 | (first + 2) << 16 | (first + 1) << 8 | first
                               : 0xA5A5A5A5u);
  }
}

TEST(ByteWindow, EmptyWindowsHoldOnlyTheEmptyRange) {
  const u8* const end = kBytes + sizeof kBytes;
  // Three ways to have no bytes: default construction, a null pointer with a claimed length of 5,
  // which must count as size 0, and a real pointer to the end with length 0.
  for (const ByteWindow& w : {ByteWindow(), ByteWindow(nullptr, 5), ByteWindow(end, 0)}) {
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(w.size(), 0u) << "a window without bytes claims a size";
    u8 byte = 0;
    EXPECT_FALSE(w.read_u8(0, byte));
    ByteWindow out(kElsewhere, sizeof kElsewhere);
    EXPECT_FALSE(w.sub(0, 1, out));
    EXPECT_EQ(out.data(), kElsewhere);
    // Taking the empty range succeeds and therefore does replace the output, unlike the refused
    // call above.
    ASSERT_TRUE(w.sub(0, 0, out));
    EXPECT_EQ(out.data(), w.data());
    EXPECT_TRUE(out.empty());
    ByteWindow rest = w;
    EXPECT_FALSE(rest.skip(1));
    EXPECT_TRUE(rest.skip(0));
  }
}

// Consuming reads from the front of seven bytes, in order; a read that does
// not fit must leave the window and its output as they were.
TEST(ByteWindow, ConsumingReadsAdvanceOnlyWhenTheyFit) {
  enum Op { TAKE_U16, TAKE_U32, TAKE_BYTES, SKIP };
  struct Step {
    Op op;
    usize length;  // TAKE_BYTES, SKIP
    bool fits;
    u32 value;   // TAKE_U16, TAKE_U32: the number read
    usize left;  // bytes after the step
  };
  // The rows are one sequence, each starting from what the row before left: 7 bytes, 3 after the
  // 32-bit read, 1 after the 16-bit read, then 0. Moving or adding a row changes the expected
  // values of those after it. Length 0 fits even when nothing is left.
  const Step steps[] = {
      {TAKE_U32, 0, true, 0x04030201u, 3},
      {TAKE_U32, 0, false, 0, 3},
      {TAKE_BYTES, 4, false, 0, 3},
      {TAKE_BYTES, kMax, false, 0, 3},
      {SKIP, kMax, false, 0, 3},
      {SKIP, kMax32, false, 0, 3},
      {TAKE_U16, 0, true, 0x0605u, 1},
      {TAKE_U16, 0, false, 0, 1},
      {SKIP, 2, false, 0, 1},
      {TAKE_BYTES, 0, true, 0, 1},
      {TAKE_BYTES, 1, true, 0, 0},
      {TAKE_U16, 0, false, 0, 0},
      {SKIP, 1, false, 0, 0},
      {SKIP, 0, true, 0, 0},
      {TAKE_BYTES, 0, true, 0, 0},
  };
  // Seven of the eight bytes: the odd size leaves one byte over, too few for a 16-bit read but
  // enough for a single-byte take.
  ByteWindow w(kBytes, 7);
  for (std::size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i);
    // Saved before the step, because a successful take moves the front and the taken window must
    // start at the old one.
    const u8* const front = w.data();
    u16 half = 0xA5A5;
    u32 word = 0xA5A5A5A5u;
    ByteWindow taken(kElsewhere, sizeof kElsewhere);
    bool ok = false;
    switch (s.op) {
      case TAKE_U16:
        ok = w.take_u16(half);
        break;
      case TAKE_U32:
        ok = w.take_u32(word);
        break;
      case TAKE_BYTES:
        ok = w.take_bytes(s.length, taken);
        break;
      case SKIP:
        ok = w.skip(s.length);
        break;
    }
    ASSERT_EQ(ok, s.fits);
    // Fatal on a mismatch, since later rows would then start from the wrong place.
    ASSERT_EQ(w.size(), s.left);
    // The end of the window stays fixed while the front moves: with 3 bytes left the front is at
    // kBytes + 4.
    EXPECT_EQ(w.data(), kBytes + 7 - s.left);
    if (s.op == TAKE_U16) EXPECT_EQ(half, s.fits ? s.value : 0xA5A5u);
    if (s.op == TAKE_U32) EXPECT_EQ(word, s.fits ? s.value : 0xA5A5A5A5u);
    if (s.op == TAKE_BYTES && s.fits) {
      EXPECT_EQ(taken.data(), front);
      EXPECT_EQ(taken.size(), s.length);
    } else {
      EXPECT_EQ(taken.data(), kElsewhere);
    }
  }
}

}  // namespace
}  // namespace kz_test
