// UTCTime / GeneralizedTime reading, through the host's conversion and
// through the built-in one. Expected instants were computed with Python's
// calendar.timegm.

#include <cstring>

#include "bridge/host_call.h"
#include "bridge/host_services.h"
#include "tests/support/host_test.h"
#include "x509/time_value.h"

namespace kz_test {
namespace {

using kz::Time;

enum class Conversion { HOST, HOST_REFUSES, NO_HOST };

class TimeTest : public kz_test::HostTest, public ::testing::WithParamInterface<Conversion> {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    if (GetParam() == Conversion::HOST_REFUSES)
      sim::override_service(kz::HOST_FIELDS_TO_TIME, kz::RESULT_UNSUPPORTED);
    if (GetParam() == Conversion::NO_HOST) kz::set_active_host(nullptr);
  }
  void TearDown() override {
    kz::set_active_host(sim::sim_service);
    HostTest::TearDown();
  }
};

bool parse(const char* text, Time* out) {
  return kz::parse_time_text(reinterpret_cast<const kz::u8*>(text),
                             static_cast<kz::i32>(std::strlen(text)), out);
}

struct Accepted {
  const char* text;
  Time expected;
};

TEST_P(TimeTest, AcceptedTextsGiveTheirInstant) {
  const Accepted cases[] = {
      // UTCTime century rule: below 51 is 20yy, and the year 1970 is the floor.
      {"491231235959Z", 2524607999},
      {"500101000000Z", 2524608000},
      {"700101000000Z", 0},
      {"0001010000Z", 946684800},  // 11 characters: no seconds
      {"000301000000Z", 951868800},
      {"20500101000000Z", 2524608000},  // GeneralizedTime: no century rule
      {"000229000000Z", 951782400},     // 2000 is a leap year
      {"20240229120000Z", 1709208000},
      {"20991231235959Z", 4102444799},
      {"30001231235959Z", 32535215999},  // the last accepted year
      // Zones: local time minus the offset is UTC; minutes must be 00.
      {"200101070000-0500", 1577880000},
      {"200101170000+0500", 1577880000},
      {"200101120000Z", 1577880000},
      // Past the 32-bit limit, whatever converts.
      {"380119031407Z", 2147483647},
      {"380119031408Z", 2147483648},
      {"20380119031408Z", 2147483648},
  };
  for (const auto& c : cases) {
    Time t = -7;
    EXPECT_TRUE(parse(c.text, &t)) << c.text;
    EXPECT_EQ(t, c.expected) << c.text;
  }
}

TEST_P(TimeTest, RefusedTexts) {
  const char* const cases[] = {
      "510101000000Z",  // 1951: below 1970
      "690101000000Z",
      "19691231235959Z",
      "30010101000000Z",  // past 3000
      "21000229000000Z",  // 2100 is not a leap year
      "000230000000Z",
      "000431000000Z",
      "001301000000Z",  // month 13
      "000100000000Z",  // day 0
      "000101240000Z",  // hour 24
      "000101006000Z",
      "000101000060Z",
      "200101000000+0530",  // zone minutes must be 00
      "200101000000+2500",  // zone hours at most 24
      "200101000000*0500",
      "200101000000Z0000",  // 17 characters: a UTCTime with bytes behind its Z
      "200101000000Zxxxx",
      "0001010000.Z",       // 12 characters: no format has that length
      "2001010000000Z",     // 14
      "20200101120000.5Z",  // 17 characters, read as UTCTime: "0." is no zone
      "",
      "00010100a0Z",
      "20A00101000000Z",
  };
  for (const char* text : cases) {
    Time t = 12345;
    EXPECT_FALSE(parse(text, &t)) << text;
    EXPECT_EQ(t, 12345) << text << ": output written on failure";
  }
}

TEST_P(TimeTest, PatternReadsFractionsAndZones) {
  struct Case {
    const char* pattern;
    const char* text;
    bool ok;
    Time expected;
  };
  const Case cases[] = {
      {"yyyyMMddHHmmssZ", "20200101120000.5Z", true, 1577880000},
      {"yyyyMMddHHmmssZ", "20200101120000,999Z", true, 1577880000},
      {"yyyyMMddHHmmssZ", "20200101120000.0000000999Z", true, 1577880000},
      {"yyyyMMddHHmmssZ", "20200101120000.1234Z", false, 0},  // fraction above 999
      {"yyyyMMddHHmmssZ", "20200101120000.Z", true, 1577880000},
      {"yyyyMMddHHmmssZ", "20200101120000", false, 0},  // the zone is missing
      {"yyyyMMddHHmmssZ", "20200101120000.5", false, 0},
      {"yyyyMMddHHmmssZ", "20200101070000-05", true, 1577880000},
      {"yyyyMMddHHmmssZ", "20200101070000-0500", true, 1577880000},
      // Nothing may follow the zone.
      {"yyyyMMddHHmmssZ", "20200101070000-05xx", false, 0},
      {"yyyyMMddHHmmssZ", "20200101070000-0500x", false, 0},
      {"yyyyMMddHHmmssZ", "20200101120000Zx", false, 0},
      {"yyyyMMddHHmmssZ", "20200101120000.5Z0", false, 0},
      {"yyyyMMddHHmmssZ", "20200101070000-051", false, 0},
      {"yyyyMMddHHmmssZ", "2020010112000", false, 0},          // a digit short
      {"yyyyMMddHHmmss", "20200101120000", true, 1577880000},  // no zone letter
      {"yyyyMMddHHmmssZy", "20200101120000Z", false, 0},       // second run of y
      {"yyyyMMddHHmmssX", "20200101120000X", false, 0},        // unknown letter
      {"yyyyyyyyyyMMdd", "000000202001010", false, 0},         // year wider than a number
  };
  for (const auto& c : cases) {
    Time t = -7;
    bool ok = kz::parse_pattern(c.pattern, reinterpret_cast<const kz::u8*>(c.text),
                                static_cast<kz::i32>(std::strlen(c.text)), &t);
    EXPECT_EQ(ok, c.ok) << c.pattern << " " << c.text;
    if (c.ok) EXPECT_EQ(t, c.expected) << c.text;
  }
}

// The input is read only within its length, never up to a terminator.
TEST_P(TimeTest, ReadsOnlyWithinTheGivenLength) {
  const char text[] = "20200101120000.5Z";
  Time t = 0;
  EXPECT_FALSE(kz::parse_pattern("yyyyMMddHHmmssZ", reinterpret_cast<const kz::u8*>(text), 16, &t));
  EXPECT_FALSE(kz::parse_pattern("yyyyMMddHHmmssZ", reinterpret_cast<const kz::u8*>(text), 14, &t));
  EXPECT_TRUE(kz::parse_pattern("yyyyMMddHHmmssZ", reinterpret_cast<const kz::u8*>(text), 17, &t));
}

INSTANTIATE_TEST_SUITE_P(Conversions, TimeTest,
                         ::testing::Values(Conversion::HOST, Conversion::HOST_REFUSES,
                                           Conversion::NO_HOST),
                         [](const ::testing::TestParamInfo<Conversion>& info) {
                           switch (info.param) {
                             case Conversion::HOST:
                               return "Host";
                             case Conversion::HOST_REFUSES:
                               return "HostRefuses";
                             default:
                               return "NoHost";
                           }
                         });

// The built-in conversion on its own, including month carry.
TEST(FieldsToSeconds, ConvertsTheAcceptedYearsIn64Bits) {
  struct Case {
    kz::TimeFields fields;
    bool ok;
    Time expected;
  };
  auto f = [](int y, int mon, int d, int h, int mi, int s) {
    kz::TimeFields t{};
    t.year = y - 1900;
    t.month = mon;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    return t;
  };
  const Case cases[] = {
      {f(1970, 0, 1, 0, 0, 0), true, 0},
      {f(2000, 2, 1, 0, 0, 0), true, 951868800},
      {f(2038, 0, 19, 3, 14, 8), true, 2147483648},
      {f(2100, 2, 1, 0, 0, 0), true, 4107542400},
      {f(3000, 11, 31, 23, 59, 59), true, 32535215999},
      {f(1999, 14, 1, 0, 0, 0), true, 951868800},   // month 14 of 1999 is March 2000
      {f(2001, -10, 1, 0, 0, 0), true, 951868800},  // month -10 of 2001 likewise
      {f(1969, 11, 31, 23, 59, 59), false, 0},
      {f(3001, 0, 1, 0, 0, 0), false, 0},
      {f(2001, 1, 29, 0, 0, 0), false, 0},
  };
  for (const auto& c : cases) {
    Time t = -7;
    EXPECT_EQ(kz::fields_to_seconds(c.fields, &t), c.ok) << c.expected;
    if (c.ok) EXPECT_EQ(t, c.expected);
  }
}

}  // namespace
}  // namespace kz_test
