// Decimal text as directory names of module versions are read.

#include <gtest/gtest.h>

#include <string>

#include "runtime/decimal.h"

namespace kz_test {
namespace {

TEST(Decimal, DirectoryNames) {
  struct Case {
    std::u16string text;
    bool ok;
    kz::u32 value;
  };
  const Case cases[] = {
      {u"7", true, 7},
      {u"0010", true, 10},
      {u" \t\r\n\v\f12", true, 12},
      {u"+5", true, 5},
      {u"-1", true, 0xFFFFFFFFu},  // negation modulo 2^32
      {u"-5", true, 0xFFFFFFFBu},
      {u"4294967295", true, 4294967295u},
      {u"4294967296", true, 4294967295u},  // overflow saturates
      {u"99999999999999999999", true, 4294967295u},
      {u"-4294967296", true, 4294967295u},  // overflow wins over the sign
      {u"0", true, 0},
      {u"", false, 0},
      {u".", false, 0},
      {u"..", false, 0},
      {u"abc", false, 0},
      {u"5x", false, 0},
      {u"5 ", false, 0},
      {u"+", false, 0},
      {u"+-5", false, 0},
      {u"- 5", false, 0},
      {u"\u00a05", false, 0},  // only the C locale's white space
      {u"\uff15", false, 0},   // full-width digit
  };
  for (const auto& c : cases) {
    kz::u32 v = 0xA5A5A5A5u;
    bool ok = kz::parse_decimal(c.text.c_str(), &v);
    EXPECT_EQ(ok, c.ok) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(v, c.ok ? c.value : 0xA5A5A5A5u) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(Decimal, NarrowTextReadsTheSame) {
  kz::u32 v = 0;
  EXPECT_TRUE(kz::parse_decimal("  4294967300", &v));
  EXPECT_EQ(v, 4294967295u);
  EXPECT_FALSE(kz::parse_decimal("12a", &v));
  EXPECT_FALSE(kz::parse_decimal(static_cast<const char*>(nullptr), &v));
}

}  // namespace
}  // namespace kz_test
