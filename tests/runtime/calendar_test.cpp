// Broken-down UTC time to seconds, checked against a day-by-day count and
// against values from the system's own date conversion.

#include <gtest/gtest.h>

#include "runtime/calendar.h"

namespace kz_test {
namespace {

// Independent reference: add up whole years and months one by one.
long long reference_seconds(int year, int month, int day, int hour, int minute, int second) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year because 400 divides it, 2100 is not.
  auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  long long days = 0;
  for (int y = 1970; y < year; ++y) days += leap(y) ? 366 : 365;
  // The leap day is added only once February lies wholly before the date. For 1 March 2000 the
  // years give 10957 days and January and February 31 + 29, so 11017 days or 951868800 seconds.
  for (int m = 1; m < month; ++m) days += kDays[m - 1] + (m == 2 && leap(year) ? 1 : 0);
  days += day - 1;
  return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

TEST(Calendar, KnownInstants) {
  struct Case {
    kz::CalendarTime t;
    long long seconds;  // from `date -u -d ... +%s`
  };
  const Case cases[] = {
      {{1970, 1, 1, 0, 0, 0}, 0},
      {{2000, 3, 1, 0, 0, 0}, 951868800},
      {{2000, 2, 29, 12, 0, 0}, 951825600},
      {{2038, 1, 19, 3, 14, 7}, 2147483647},
      {{2038, 1, 19, 3, 14, 8}, 2147483648LL},  // past the 32-bit limit
      {{2100, 3, 1, 0, 0, 0}, 4107542400LL},
      {{3000, 12, 31, 23, 59, 59}, 32535215999LL},
  };
  for (const auto& c : cases) EXPECT_EQ(kz::utc_seconds(c.t), c.seconds) << c.t.year;
}

TEST(Calendar, AgreesWithDayCountOverTheWholeRange) {
  for (int year = 1970; year <= 3000; ++year) {
    for (int month = 1; month <= 12; ++month) {
      // For February this is 28 or 29, so the loop reaches each leap day in the range.
      int last = kz::days_in_month(year, month);
      for (int day : {1, 15, last}) {
        kz::CalendarTime t{year, month, day, 23, 59, 58};
        ASSERT_EQ(kz::utc_seconds(t), reference_seconds(year, month, day, 23, 59, 58))
            << year << "-" << month << "-" << day;
      }
    }
  }
}

TEST(Calendar, RefusesFieldsOutOfRange) {
  // Each entry has one field outside its range: years run from 1970 to 3000, and 29 February needs
  // a leap year. Second 60 is refused too, so a leap second cannot be expressed.
  const kz::CalendarTime refused[] = {
      {1969, 12, 31, 23, 59, 59}, {3001, 1, 1, 0, 0, 0},  {2020, 0, 1, 0, 0, 0},
      {2020, 13, 1, 0, 0, 0},     {2020, 4, 31, 0, 0, 0}, {2100, 2, 29, 0, 0, 0},
      {2019, 2, 29, 0, 0, 0},     {2020, 1, 0, 0, 0, 0},  {2020, 1, 1, 24, 0, 0},
      {2020, 1, 1, 0, 60, 0},     {2020, 1, 1, 0, 0, 60}, {2020, 1, 1, -1, 0, 0},
  };
  // -1 can mark failure because accepted dates start at 1970 and so never give a negative count.
  for (const auto& t : refused)
    EXPECT_EQ(kz::utc_seconds(t), -1) << t.year << "-" << t.month << "-" << t.day;
  EXPECT_NE(kz::utc_seconds({2000, 2, 29, 0, 0, 0}), -1);
}

}  // namespace
}  // namespace kz_test
