// The skip ranges of the image digest: inside the file, ascending without
// overlap, at most three.

#include <gtest/gtest.h>

#include "verify/skip_range_list.h"

namespace {

using kz::SkipRangeList;

// Adds ranges to a SkipRangeList and checks the code and the count after each outcome, so a
// refused range must also leave the list as it was.
TEST(SkipRangeListTest, RangesMustLieInsideTheFileInAscendingOrder) {
  struct Case {
    const char* name;
    kz::u32 offset, length;
    kz::i64 file_size;
    kz::PeCode code;
  } cases[] = {
      {"right after the first", 104, 8, 1000, kz::PE_OK},
      {"inside the first", 103, 8, 1000, kz::PE_OUT_OF_RANGE},
      {"before the first", 50, 8, 1000, kz::PE_OUT_OF_RANGE},
      {"ending at the file's end", 992, 8, 1000, kz::PE_OK},
      {"ending past it", 993, 8, 1000, kz::PE_OUT_OF_RANGE},
      {"starting past it", 1001, 0, 1000, kz::PE_OUT_OF_RANGE},
      {"a length that wraps around 4 GiB", 200, 0xFFFFFF80u, 1000, kz::PE_OUT_OF_RANGE},
      {"an unknown size", 200, 8, -1, kz::PE_OUT_OF_RANGE},
  };
  // Each case is the second range, behind bytes 100 to 103; 104 may touch it, 103 overlaps. In the
  // wrapping case 200 + 0xFFFFFF80 is 72 in 32 bits, which would seem to lie inside the file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SkipRangeList list;
    ASSERT_EQ(list.add(100, 4, 1000), kz::PE_OK);
    EXPECT_EQ(list.add(c.offset, c.length, c.file_size), c.code);
    EXPECT_EQ(list.count(), c.code == kz::PE_OK ? 2u : 1u);
  }
}

TEST(SkipRangeListTest, AFourthRangeIsRefused) {
  SkipRangeList list;
  for (kz::u32 i = 0; i < SkipRangeList::CAPACITY; ++i)
    ASSERT_EQ(list.add(i * 10, 4, 1000), kz::PE_OK);
  // Offset 100 is clear of 0, 10 and 20 and inside the file, so only the full list can refuse it.
  EXPECT_EQ(list.add(100, 4, 1000), kz::PE_TOO_MANY_RANGES);
  ASSERT_EQ(list.count(), 3u);
  EXPECT_EQ(list.at(2).offset, 20u);
  EXPECT_EQ(list.at(2).length, 4u);
}

}  // namespace
