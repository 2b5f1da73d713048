// The simulator's host services, called the way the loader calls them.

#include <cstdint>
#include <string>

#include "bridge/host_services.h"
#include "host/failure_injection.h"
#include "host/services.h"
#include "tests/support/files.h"
#include "tests/support/host_test.h"
#include "tests/support/temp_root.h"
#include "x509/chain_flags.h"

namespace kz_test {
namespace {

using kz::host_call;
using kz::HostWord;

// Calls the simulator's host services by number through host_call, with every pointer turned into
// a HostWord, and checks both the result code and the side effects. The fixture points the
// simulator at a temporary folder, so a path such as m\a.bin names a file that the test writes
// directly and the services then open. Settings, faults, lock errors and the call log are
// simulator state that tests set and read through sim:: functions, not through handles. A test
// that provokes faults, lock errors or leaks on purpose therefore ends with sim::reset().
template <class T>
HostWord w(T* p) {
  return reinterpret_cast<HostWord>(p);
}

// All bits set. As a text length it means "up to the terminator"; the file tests also pass it for
// both position words, where reads and writes go on from the handle's current position.
constexpr HostWord kWholeText = static_cast<HostWord>(-1);

class HostServices : public kz_test::HostTest {
 protected:
  // The root is set only once the folder is known to exist. A failed assertion here also keeps the
  // test body from running, so no test works against an unset root.
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(root_.ok());
    sim::set_root(root_.path());
  }
  void write_file(const std::string& rel, const std::string& bytes) { root_.write(rel, bytes); }
  // Puts the words in the order the open service takes them. In these tests access 1 reads and 2
  // writes; disposition 3 needs an existing file and 2 creates one.
  kz::ResultCode open(const std::u16string& path, HostWord access, HostWord disposition,
                      HostWord* h) {
    return host_call(kz::HOST_OPEN_FILE, w(path.c_str()), 0, access, disposition, 0, w(h));
  }
  kz_test::TempRoot root_;
  // Bound to root_.path() while the fixture is built, so root_ has to stay declared before it.
  const std::string& dir_ = root_.path();
};

TEST_F(HostServices, PathsMapUnderTheRootWhateverTheSeparatorOrDrive) {
  const std::string root = dir_;
  EXPECT_EQ(sim::host_path(u"C:\\mods\\kz000k_32.dll"), root + "/mods/kz000k_32.dll");
  EXPECT_EQ(sim::host_path(u"\\??\\C:\\mods/v2\\a.dll"), root + "/mods/v2/a.dll");
  EXPECT_EQ(sim::host_path(u"/mods//a.dll"), root + "/mods/a.dll");
  // The first ".." cancels mods and the second would climb above the root, so the answer is an
  // empty path and not one outside the root.
  EXPECT_EQ(sim::host_path(u"mods\\..\\..\\etc\\passwd"), "");
}

TEST_F(HostServices, FileReadWriteSeekSizeAndClose) {
  write_file("m/a.bin", "0123456789");
  HostWord h = 0;
  ASSERT_EQ(open(u"\\m\\a.bin", 1, 3, &h), kz::RESULT_OK);
  std::int64_t size = -1;
  ASSERT_EQ(host_call(kz::HOST_FILE_SIZE, h, w(&size)), kz::RESULT_OK);
  EXPECT_EQ(size, 10);
  std::int64_t pos = -1;
  // The word before the output picks the origin: 0 counts from the start, giving 4, and 1 counts
  // from the current position, giving 4 + 2 = 6 in the next call.
  ASSERT_EQ(host_call(kz::HOST_SEEK_FILE, h, 4, 0, 0, w(&pos)), kz::RESULT_OK);
  EXPECT_EQ(pos, 4);
  ASSERT_EQ(host_call(kz::HOST_SEEK_FILE, h, 2, 0, 1, w(&pos)), kz::RESULT_OK);
  EXPECT_EQ(pos, 6);
  char buf[8] = {};
  HostWord got = 0;
  // Eight bytes are asked for at position 6 of a ten-byte file, so four arrive. A short read is
  // still RESULT_OK, and only got tells how much of buf is valid.
  ASSERT_EQ(host_call(kz::HOST_READ_FILE, h, w(buf), 8, kWholeText, kWholeText, w(&got)),
            kz::RESULT_OK);
  EXPECT_EQ(std::string(buf, got), "6789");
  // At the end of the file the read succeeds with a count of 0; a caller that loops must stop on
  // the count, not on the result code.
  ASSERT_EQ(host_call(kz::HOST_READ_FILE, h, w(buf), 8, kWholeText, kWholeText, w(&got)),
            kz::RESULT_OK);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(host_call(kz::HOST_CLOSE_FILE, h), kz::RESULT_OK);

  HostWord out = 0;
  ASSERT_EQ(open(u"m\\copy.bin", 2, 2, &out), kz::RESULT_OK);
  ASSERT_EQ(host_call(kz::HOST_WRITE_FILE, out, w("xyz"), 3, kWholeText, kWholeText, w(&got)),
            kz::RESULT_OK);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(host_call(kz::HOST_CLOSE_FILE, out), kz::RESULT_OK);
  // Read back by its real path after the close, which shows both that the bytes reached the disk
  // and that m\copy.bin landed in the folder m under the root.
  EXPECT_EQ(read_test_file(dir_ + "/m/copy.bin"), "xyz");
}

TEST_F(HostServices, OpenRefusesWhatAHostWouldRefuse) {
  write_file("m/a.bin", "x");
  HostWord h = 0;
  EXPECT_EQ(open(u"m\\missing.bin", 16, 3, &h), kz::RESULT_FILE_NOT_FOUND);
  EXPECT_EQ(open(u"m", 16, 3, &h), kz::RESULT_FILE_NOT_FOUND) << "a folder is not a file";
  EXPECT_EQ(open(u"m\\a.bin", 16, 7, &h), kz::RESULT_BAD_ARGUMENT) << "unknown disposition";
  EXPECT_EQ(open(u"m\\a.bin", 0x40, 3, &h), kz::RESULT_BAD_ARGUMENT) << "unknown access";
  // None of the four refused opens may leave a handle behind, even though h was passed to each.
  EXPECT_EQ(sim::open_handles(), 0u);
  // Access is a set of bits: 0x101 and 0x120001 both contain the 1 used for reading, with further
  // bits the host accepts, unlike 0x40 above.
  for (HostWord access : {HostWord{16}, HostWord{1}, HostWord{0x101}, HostWord{0x120001}}) {
    ASSERT_EQ(open(u"m\\a.bin", access, 3, &h), kz::RESULT_OK) << access;
    EXPECT_EQ(host_call(kz::HOST_CLOSE_FILE, h), kz::RESULT_OK);
  }
}

TEST_F(HostServices, FileWorkAbovePassiveLevelIsAFault) {
  write_file("a.bin", "x");
  HostWord h = 0;
  ASSERT_EQ(open(u"a.bin", 1, 3, &h), kz::RESULT_OK);
  EXPECT_TRUE(sim::faults().empty());
  // Raised only after the open, so that the close is the one file call made at the higher level.
  sim::set_irql(2);
  EXPECT_EQ(host_call(kz::HOST_CLOSE_FILE, h), kz::RESULT_OK) << "served, and reported";
  std::int64_t now;
  EXPECT_EQ(host_call(kz::HOST_CURRENT_TIME, w(&now)), kz::RESULT_OK);  // fine at any level
  // Exactly one entry: the close is service 7, and the time call made at the same level adds
  // nothing.
  EXPECT_EQ(sim::faults(), std::vector<std::string>{"host service 7 at IRQL 2"});
  sim::reset();
}

TEST_F(HostServices, HandlesLeftOpenAndUnknownHandlesAreReported) {
  write_file("a.bin", "x");
  HostWord h = 0;
  ASSERT_EQ(open(u"a.bin", 1, 3, &h), kz::RESULT_OK);
  // The report can be taken while the test is still running; here it lists the one open handle and
  // names its file, so a leak can be traced.
  auto leaks = sim::leak_report();
  ASSERT_EQ(leaks.size(), 1u);
  EXPECT_NE(leaks[0].find("a.bin"), std::string::npos);
  EXPECT_EQ(host_call(kz::HOST_CLOSE_FILE, h), kz::RESULT_OK);
  // The first close ended the handle's life, so the same value is now unknown: the call is refused
  // and also recorded as a fault.
  EXPECT_EQ(host_call(kz::HOST_CLOSE_FILE, h), kz::RESULT_BAD_ARGUMENT);
  EXPECT_EQ(sim::faults().size(), 1u);
  sim::reset();  // the fault was the point of the test
}

// Another program's write, delete and renames against a file the host holds
// open for reading: refused while the handle does not share them (the host's
// handles share reading by default), let through when it does or when share
// modes are switched off. A probe handle holds nothing back.
TEST_F(HostServices, OpenHandlesKeepOtherProgramsOutByTheirShareMode) {
  const std::string a = dir_ + "/m/a.bin", other = dir_ + "/m/other.bin";
  using Op = bool (*)(const std::string& a, const std::string& other);
  // An op returns true when the other program got its way. Lambdas without captures convert to
  // this plain function pointer, which is why each takes both paths even if it uses one.
  struct Action {
    const char* what;
    Op op;
  } actions[] = {
      {"write",
       [](const std::string& f, const std::string&) { return sim::write_file_as_other(f, "new"); }},
      {"rename away", [](const std::string& f,
                         const std::string& o) { return sim::rename_as_other(f, o + ".moved"); }},
      {"rename over",
       [](const std::string& f, const std::string& o) { return sim::rename_as_other(o, f); }},
      {"remove", [](const std::string& f, const std::string&) { return sim::remove_as_other(f); }},
  };
  // One row holds the handle's access, the share mode given to host handles, whether sharing is
  // enforced, and the answer expected from all four actions alike.
  struct Setting {
    const char* what;
    HostWord access;
    std::uint32_t host_share;
    bool enforced;
    bool allowed;
  } settings[] = {
      {"a reading handle", 1, 1, true, false},
      {"a verification handle", 0x120001, 1, true, false},
      {"a probe", 16, 1, true, true},
      {"a host that shares everything", 1, 7, true, true},
      {"share modes switched off", 1, 1, false, true},
  };
  for (const Setting& setting : settings) {
    // Both files are written afresh for each pair, because an action that is let through
    // overwrites, moves or removes them.
    for (const Action& action : actions) {
      write_file("m/a.bin", "original");
      write_file("m/other.bin", "other");
      // Sharing is set before the open, so the handle under test is opened under the row's
      // settings.
      sim::set_host_file_sharing(setting.host_share);
      sim::set_sharing_enforced(setting.enforced);
      HostWord h = 0;
      ASSERT_EQ(open(u"m\\a.bin", setting.access, 3, &h), kz::RESULT_OK);
      EXPECT_EQ(action.op(a, other), setting.allowed) << setting.what << ": " << action.what;
      EXPECT_EQ(host_call(kz::HOST_CLOSE_FILE, h), kz::RESULT_OK);
      // A refusal must leave the contents alone. The same action succeeding after the close proves
      // that the open handle was the reason for the refusal.
      if (!setting.allowed) {
        EXPECT_EQ(read_test_file(a), "original") << action.what;
        EXPECT_TRUE(action.op(a, other)) << "once the handle is closed: " << action.what;
      }
      // Back to sharing reads with enforcement on, which the two-handle checks after the loops
      // rely on.
      sim::set_host_file_sharing(1);
      sim::set_sharing_enforced(true);
    }
  }
  // Two handles: a writer is refused beside a reader that does not share
  // writing, and a reader beside a writer that does not share reading.
  write_file("m/a.bin", "original");
  HostWord reader = 0, writer = 0;
  ASSERT_EQ(open(u"m\\a.bin", 1, 3, &reader), kz::RESULT_OK);
  // The reader shares reading only, so a second handle that wants to write is turned away; the
  // next open only reads and gets in.
  EXPECT_EQ(open(u"m\\a.bin", 2, 3, &writer), kz::RESULT_FAILED);
  EXPECT_EQ(open(u"m\\a.bin", 0x101, 3, &writer), kz::RESULT_OK) << "readers share with readers";
  EXPECT_EQ(host_call(kz::HOST_CLOSE_FILE, writer), kz::RESULT_OK);
  EXPECT_EQ(host_call(kz::HOST_CLOSE_FILE, reader), kz::RESULT_OK);
  // With a share mode of 0 the writer shares nothing, so this time the later reader is the one
  // refused.
  sim::set_host_file_sharing(0);
  ASSERT_EQ(open(u"m\\a.bin", 2, 3, &writer), kz::RESULT_OK);
  EXPECT_EQ(open(u"m\\a.bin", 1, 3, &reader), kz::RESULT_FAILED);
  EXPECT_EQ(host_call(kz::HOST_CLOSE_FILE, writer), kz::RESULT_OK);
}

// Lists a pattern through services 10, 11 and 12.
std::vector<std::string> list(const std::u16string& pattern) {
  std::vector<std::string> names;
  HostWord h = 0;
  // A failed open gives a marker entry, so a caller can tell it from a listing that opened and
  // matched nothing.
  if (host_call(kz::HOST_FIND_OPEN, w(pattern.c_str()), 0, w(&h)) != kz::RESULT_OK)
    return {"<failed>"};
  const kz::wchar* name = nullptr;
  // The name points at storage that is good only until the next call on the listing, so it is
  // copied into names at once. Any result other than RESULT_OK ends the loop.
  while (host_call(kz::HOST_FIND_NEXT, h, w(&name), 0) == kz::RESULT_OK)
    names.push_back(sim::narrow(name));
  EXPECT_EQ(host_call(kz::HOST_FIND_CLOSE, h), kz::RESULT_OK);
  return names;
}

TEST_F(HostServices, ListingGivesEveryMatchingEntryDotsIncluded) {
  // Writing nested files creates the folders 2 and 10, while abc is a plain file, so the listing
  // has to return both kinds.
  write_file("d/kz012k_32/2/kz012k_32.dll", "x");
  write_file("d/kz012k_32/10/x", "x");
  write_file("d/kz012k_32/abc", "x");
  // Names come in text order, not number order: "10" sorts before "2". A caller looking for the
  // highest number must compare values.
  EXPECT_EQ(list(u"\\d\\kz012k_32\\*"), (std::vector<std::string>{".", "..", "10", "2", "abc"}));
  EXPECT_EQ(list(u"d\\kz012k_32\\1*"), (std::vector<std::string>{"10"}));
  // Turning the order round lets a test show that its caller does not depend on the order of
  // entries; the dots move to the end as well.
  sim::set_listing_reversed(true);
  EXPECT_EQ(list(u"d\\kz012k_32\\*"), (std::vector<std::string>{"abc", "2", "10", "..", "."}));
  // A folder that does not exist fails at the open, before any entry is asked for.
  EXPECT_EQ(list(u"d\\nothing\\*"), (std::vector<std::string>{"<failed>"}));
}

TEST_F(HostServices, ListingNameStaysValidUntilTheNextCall) {
  write_file("d/one", "x");
  HostWord h = 0;
  ASSERT_EQ(host_call(kz::HOST_FIND_OPEN, w(u"d\\o*"), 0, w(&h)), kz::RESULT_OK);
  const kz::wchar* name = nullptr;
  ASSERT_EQ(host_call(kz::HOST_FIND_NEXT, h, w(&name), 0), kz::RESULT_OK);
  EXPECT_EQ(sim::narrow(name), "one");
  // Only "one" matches o*, and the dot entries do not, so the second call has nothing to give and
  // reports the end with a result other than RESULT_OK.
  EXPECT_NE(host_call(kz::HOST_FIND_NEXT, h, w(&name), 0), kz::RESULT_OK);
  EXPECT_EQ(host_call(kz::HOST_FIND_CLOSE, h), kz::RESULT_OK);
}

TEST_F(HostServices, NarrowToWideCountsTheTerminatorAndCutsToTheBuffer) {
  struct Case {
    // The byte E9 alone is not valid UTF-8 and is taken as Latin-1, so it gives the same wide text
    // as the UTF-8 pair C3 A9.
    const char* text;
    std::u16string wide;
  } cases[] = {
      {"kz", u"kz"},
      {"caf\xC3\xA9", u"caf\u00E9"},  // UTF-8
      {"caf\xE9", u"caf\u00E9"},      // not UTF-8: Latin-1
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"", u""},
  };
  for (const Case& c : cases) {
    kz::wchar buf[16];
    HostWord count = 0;
    ASSERT_EQ(host_call(kz::HOST_NARROW_TO_WIDE, w(c.text), kWholeText, w(buf), 16, 0, w(&count)),
              kz::RESULT_OK);
    // The count is in 16-bit units plus the terminator: "kz" gives 3, the empty text gives 1, and
    // U+1F600 also gives 3 because it takes a surrogate pair.
    EXPECT_EQ(count, c.wide.size() + 1) << c.text;
    EXPECT_EQ(std::u16string(buf), c.wide) << c.text;
    // and back
    char narrow[16];
    ASSERT_EQ(host_call(kz::HOST_WIDE_TO_NARROW, w(buf), kWholeText, w(narrow), 16, 0, w(&count)),
              kz::RESULT_OK);
    // Compared after widening again, so the check is on the text and does not fix which narrow
    // bytes come back.
    EXPECT_EQ(sim::widen(narrow), c.wide);
  }
  kz::wchar small[3];
  HostWord count = 0;
  // Three units hold two letters and the terminator, so "abcdef" is cut to "ab". The result is
  // still RESULT_OK; a count of 7 against a buffer of 3 is the only sign of the cut.
  ASSERT_EQ(host_call(kz::HOST_NARROW_TO_WIDE, w("abcdef"), kWholeText, w(small), 3, 0, w(&count)),
            kz::RESULT_OK);
  EXPECT_EQ(count, 7u) << "the full count, so the caller sees the cut";
  EXPECT_EQ(std::u16string(small), u"ab");
  // With an explicit length of 2 only "ab" is converted, so the count is 2 + 1 = 3 and nothing was
  // cut. The buffer looks the same as before; the count tells the cases apart.
  ASSERT_EQ(host_call(kz::HOST_NARROW_TO_WIDE, w("abcdef"), 2, w(small), 3, 0, w(&count)),
            kz::RESULT_OK);
  EXPECT_EQ(std::u16string(small), u"ab");
  EXPECT_EQ(count, 3u);
}

TEST_F(HostServices, CaseMappingCoversCodesFrom128) {
  // The distance between the cases differs from pair to pair: 0x20 for A and for 0x410, 1 for
  // 0x100, 0x50 for 0x401, and 0x178 lies above its lower case 0xFF. One fixed offset would not
  // pass.
  struct Pair {
    char16_t upper, lower;
  } pairs[] = {{u'A', u'a'},   {u'Z', u'z'},   {0xC9, 0xE9},   {0xDE, 0xFE},   {0x178, 0xFF},
               {0x100, 0x101}, {0x17D, 0x17E}, {0x391, 0x3B1}, {0x410, 0x430}, {0x401, 0x451}};
  for (const Pair& p : pairs) {
    kz::wchar out = 0;
    ASSERT_EQ(host_call(kz::HOST_TO_LOWER, p.upper, w(&out), 0), kz::RESULT_OK);
    EXPECT_EQ(out, p.lower) << std::hex << p.upper;
    ASSERT_EQ(host_call(kz::HOST_TO_UPPER, p.lower, w(&out), 0), kz::RESULT_OK);
    EXPECT_EQ(out, p.upper) << std::hex << p.lower;
  }
  // Codes that must stay put in both directions. 0xD7 and 0x3A2 sit among capitals whose lower
  // case is 0x20 higher, so a plain range rule would wrongly turn them into 0xF7 and 0x3C2.
  for (char16_t unchanged : {char16_t(u'1'), char16_t(0xD7), char16_t(0xDF), char16_t(0x3A2)}) {
    kz::wchar out = 0;
    ASSERT_EQ(host_call(kz::HOST_TO_LOWER, unchanged, w(&out), 0), kz::RESULT_OK);
    EXPECT_EQ(out, unchanged);
    ASSERT_EQ(host_call(kz::HOST_TO_UPPER, unchanged, w(&out), 0), kz::RESULT_OK);
    EXPECT_EQ(out, unchanged);
  }
}

TEST_F(HostServices, TimeConversionMatchesTheCalendar) {
  // Dates are written as people read them. The rows take in leap days in 2000 and 2400, the start
  // of March in 2100, which has no leap day, and 2147483648, one more than a signed 32-bit count
  // can hold.
  struct Case {
    int year, month, day, hour, minute, second;
    std::int64_t seconds;  // from an independent calendar implementation
  } cases[] = {
      {1970, 1, 1, 0, 0, 0, 0},
      {2000, 2, 29, 12, 0, 0, 951825600},
      {2000, 3, 1, 0, 0, 0, 951868800},
      {2038, 1, 19, 3, 14, 8, 2147483648},
      {2100, 3, 1, 0, 0, 0, 4107542400},
      {2400, 2, 29, 23, 59, 59, 13574649599},
      {3000, 12, 31, 23, 59, 59, 32535215999},
  };
  for (const Case& c : cases) {
    // The fields run from seconds upwards, with months from 0 and years from 1900: noon on 29
    // February 2000 becomes 0, 0, 12, 29, 1, 100. The last four stay 0, as the conversion does not
    // need them filled in.
    std::int32_t fields[10] = {c.second,      c.minute, c.hour, c.day, c.month - 1,
                               c.year - 1900, 0,        0,      0,     0};
    std::int64_t t = -1;
    ASSERT_EQ(host_call(kz::HOST_FIELDS_TO_TIME, w(fields), 0, w(&t)), kz::RESULT_OK);
    EXPECT_EQ(t, c.seconds) << c.year;
    const sim::TimeFields back = sim::seconds_to_fields(c.seconds);
    // Only the six fields that were set are compared; the others were given as 0 and say nothing
    // about the way back.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(back.field[i], fields[i]) << c.year << " field " << i;
  }
}

TEST_F(HostServices, TimeRoundTripsEveryYearFrom1970To3000) {
  for (std::int64_t year = 1970; year <= 3000; ++year) {
    // January, February and December cover both ends of the year and the month whose length
    // varies; the day is 31, or 28 in February so that it exists every year.
    for (int month : {0, 1, 11}) {
      sim::TimeFields f{
          {59, 30, 23, month == 1 ? 28 : 31, month, static_cast<std::int32_t>(year - 1900)}};
      const std::int64_t t = sim::fields_to_seconds(f);
      const sim::TimeFields back = sim::seconds_to_fields(t);
      for (int i = 0; i < 6; ++i) ASSERT_EQ(back.field[i], f.field[i]) << year << "/" << month;
      // One second after 23:30:59 the seconds carry into the minutes, so both directions are also
      // checked across a carry.
      ASSERT_EQ(sim::fields_to_seconds(sim::seconds_to_fields(t + 1)), t + 1);
    }
  }
}

TEST_F(HostServices, TimeToFieldsTakesTheWordAsUnsigned) {
  std::int32_t fields[10];
  // The word stands for 8 June 2019, 13:20:00. The month reads 5 because it counts from 0, and the
  // time is packed as 13 * 10000 + 20 * 100 + 0 = 132000 to check three fields at once.
  ASSERT_EQ(host_call(kz::HOST_TIME_TO_FIELDS, 1560000000, 0, 0, w(fields)), kz::RESULT_OK);
  EXPECT_EQ(fields[5] + 1900, 2019);
  EXPECT_EQ(fields[4], 5);
  EXPECT_EQ(fields[3], 8);
  EXPECT_EQ(fields[2] * 10000 + fields[1] * 100 + fields[0], 132000);
  // Taken as signed this word would be -1 and fall in 1969; as unsigned it is 4294967295 seconds,
  // which falls in 2106.
  ASSERT_EQ(host_call(kz::HOST_TIME_TO_FIELDS, 0xFFFFFFFFu, 0, 0, w(fields)), kz::RESULT_OK);
  EXPECT_EQ(fields[5] + 1900, 2106);
}

TEST_F(HostServices, SettableAnswers) {
  sim::set_current_time(1700000000);
  std::int64_t now = 0;
  ASSERT_EQ(host_call(kz::HOST_CURRENT_TIME, w(&now)), kz::RESULT_OK);
  EXPECT_EQ(now, 1700000000);

  unsigned char version[8];
  sim::set_host_version(sim::HostVersion{10, 3, 0x1234});
  ASSERT_EQ(host_call(kz::HOST_VERSION, w(version)), kz::RESULT_OK);
  // Put together byte by byte, low byte first, so the test pins the layout of the record: 16 bits
  // at offset 0, one byte at 2, and 16 bits at 4.
  EXPECT_EQ(version[0] | version[1] << 8, 10);
  EXPECT_EQ(version[2], 3);
  EXPECT_EQ(version[4] | version[5] << 8, 0x1234);
  sim::set_host_version(std::nullopt);
  EXPECT_NE(host_call(kz::HOST_VERSION, w(version)), kz::RESULT_OK);

  // The probe is unsupported until an answer is set; the value set is handed back as the result
  // code itself, and 0 is RESULT_OK.
  EXPECT_EQ(host_call(kz::HOST_PROBE_LOADER, 0), kz::RESULT_UNSUPPORTED);
  sim::set_probe_answer(0);
  EXPECT_EQ(host_call(kz::HOST_PROBE_LOADER, 0), kz::RESULT_OK);

  EXPECT_EQ(host_call(kz::HOST_VERIFY_FILE, w(u"C:\\m\\kz012k_32.dll"),
                      static_cast<HostWord>(kz::CHAIN_FLAGS_MODULE)),
            kz::RESULT_UNSUPPORTED);
  // The path is recorded even though verification was refused, in the spelling the caller used and
  // not as mapped under the root.
  EXPECT_EQ(sim::verified_paths(), (std::vector<std::string>{"C:\\m\\kz012k_32.dll"}));

  HostWord* record = nullptr;
  ASSERT_EQ(host_call(kz::HOST_DEVICE_CONTEXT, w(&record)), kz::RESULT_OK);
  // The service hands back a pointer to a record, and the device object is its second word.
  EXPECT_EQ(record[1], sim::default_device_object());
  sim::set_device_object(std::nullopt);
  EXPECT_NE(host_call(kz::HOST_DEVICE_CONTEXT, w(&record)), kz::RESULT_OK);

  HostWord slot = 0x1111;
  // The refusal is tied to mode 2, so the mode 1 registration below goes through and has its slot
  // replaced.
  sim::set_guard_answer(2, kz::RESULT_UNSUPPORTED);
  sim::set_guard_replacement(0x2222);
  EXPECT_EQ(host_call(kz::HOST_REGISTER_GUARD, 2, w(&slot)), kz::RESULT_UNSUPPORTED);
  EXPECT_EQ(slot, 0x1111u) << "a refused registration leaves the slot";
  EXPECT_EQ(host_call(kz::HOST_REGISTER_GUARD, 1, w(&slot)), kz::RESULT_OK);
  EXPECT_EQ(slot, 0x2222u);
  // Refused attempts are recorded too, hence two entries. The value kept is what the slot held
  // when the call came in, 0x1111, not the 0x2222 written to it.
  auto regs = sim::guard_registrations();
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_EQ(regs[1].mode, 1u);
  EXPECT_EQ(regs[1].value, 0x1111u);
}

TEST_F(HostServices, EntropyVariesUnlessFixed) {
  std::uint32_t a = 0, b = 0;
  ASSERT_EQ(host_call(kz::HOST_ENTROPY_32, w(&a)), kz::RESULT_OK);
  ASSERT_EQ(host_call(kz::HOST_ENTROPY_32, w(&b)), kz::RESULT_OK);
  EXPECT_NE(a, b);
  sim::set_entropy(0x0123456789ABCDEFull);
  std::uint64_t v = 0;
  // Read through the 64-bit service so that all eight bytes of the fixed value are checked.
  ASSERT_EQ(host_call(kz::HOST_ENTROPY_64, w(&v)), kz::RESULT_OK);
  EXPECT_EQ(v, 0x0123456789ABCDEFull);
}

TEST_F(HostServices, CallLogRecordsPackedAndUnpackedCalls) {
  // Cleared first so that the log indexes below count from the next call.
  sim::clear_call_log();
  HostWord packed[1] = {0};
  EXPECT_EQ(kz::host_call_packed(kz::HOST_PROBE_LOADER, packed), kz::RESULT_UNSUPPORTED);
  std::int64_t now;
  ASSERT_EQ(host_call(kz::HOST_CURRENT_TIME, w(&now)), kz::RESULT_OK);
  auto log = sim::call_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].code, kz::HOST_PROBE_LOADER);
  EXPECT_TRUE(log[0].packed);
  // A packed call passes its words as an array, and the log keeps the values from it.
  EXPECT_EQ(log[0].words, std::vector<HostWord>{0});
  EXPECT_EQ(log[1].code, kz::HOST_CURRENT_TIME);
  EXPECT_EQ(log[1].words[0], w(&now));
  EXPECT_EQ(sim::count_calls(kz::HOST_CURRENT_TIME), 1u);

  // An override replaces the service's answer for this code until it is set to nullopt, after
  // which the real service replies again.
  sim::override_service(kz::HOST_CURRENT_TIME, kz::RESULT_UNSUPPORTED);
  EXPECT_EQ(host_call(kz::HOST_CURRENT_TIME, w(&now)), kz::RESULT_UNSUPPORTED);
  sim::override_service(kz::HOST_CURRENT_TIME, std::nullopt);
  EXPECT_EQ(host_call(kz::HOST_CURRENT_TIME, w(&now)), kz::RESULT_OK);
  EXPECT_EQ(host_call(2999), kz::RESULT_UNSUPPORTED);

  // A packed call without its array: logged as such, and refused unless overridden.
  sim::clear_call_log();
  EXPECT_EQ(kz::host_call_packed(kz::HOST_CURRENT_TIME, nullptr), kz::RESULT_BAD_ARGUMENT);
  // The overriding answer comes back even without an array, so 1234 is returned where the service
  // itself refused the call.
  sim::override_service(kz::HOST_CURRENT_TIME, 1234);
  EXPECT_EQ(kz::host_call_packed(kz::HOST_CURRENT_TIME, nullptr), 1234u);
  // log is a copy taken earlier, so it has to be fetched again to show the calls made since the
  // clear.
  log = sim::call_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].packed);
  EXPECT_TRUE(log[0].array_missing);
  EXPECT_TRUE(log[0].words.empty());
  EXPECT_TRUE(log[1].array_missing);
}

TEST_F(HostServices, LockMisuseIsReported) {
  HostWord a = 0, b = 0;
  ASSERT_EQ(host_call(kz::HOST_LOCK_CREATE, w(&a)), kz::RESULT_OK);
  ASSERT_EQ(host_call(kz::HOST_LOCK_CREATE, w(&b)), kz::RESULT_OK);
  // Misuse is reported, but the locks still work (they are recursive).
  auto nest = [](HostWord outer, HostWord inner) {
    EXPECT_EQ(host_call(kz::HOST_LOCK_ACQUIRE, outer), kz::RESULT_OK);
    EXPECT_EQ(host_call(kz::HOST_LOCK_ACQUIRE, inner), kz::RESULT_OK);
    EXPECT_EQ(host_call(kz::HOST_LOCK_RELEASE, inner), kz::RESULT_OK);
    EXPECT_EQ(host_call(kz::HOST_LOCK_RELEASE, outer), kz::RESULT_OK);
  };
  // The first pass sets the order a before b and the second repeats it; neither counts as misuse.
  nest(a, b);
  nest(a, b);
  EXPECT_TRUE(sim::lock_errors().empty()) << "one order, kept";
  nest(b, a);
  // The second acquire of a is reported but succeeds, so a must be released twice, which nest
  // does.
  nest(a, a);
  // By now a is free again, so this release has nothing to match and is refused.
  EXPECT_EQ(host_call(kz::HOST_LOCK_RELEASE, a), kz::RESULT_BAD_ARGUMENT);
  ASSERT_EQ(host_call(kz::HOST_LOCK_ACQUIRE, b), kz::RESULT_OK);
  EXPECT_EQ(host_call(kz::HOST_LOCK_DESTROY, b), kz::RESULT_BAD_ARGUMENT);
  // The refused destroy left b alive and still held, so it can be released here and destroyed
  // below.
  EXPECT_EQ(host_call(kz::HOST_LOCK_RELEASE, b), kz::RESULT_OK);
  // One message for each misuse, in the order they happened.
  EXPECT_EQ(sim::lock_errors(),
            (std::vector<std::string>{"locks acquired in the reverse of an earlier order",
                                      "acquire of a lock this thread already holds",
                                      "release of a lock this thread does not hold",
                                      "destroy of a lock that is held"}));
  EXPECT_EQ(host_call(kz::HOST_LOCK_DESTROY, a), kz::RESULT_OK);
  EXPECT_EQ(host_call(kz::HOST_LOCK_DESTROY, b), kz::RESULT_OK);
  sim::reset();  // the misuse was the point of the test
}

TEST_F(HostServices, FreshMemoryIsNotCleared) {
  unsigned char* p = nullptr;
  ASSERT_EQ(host_call(kz::HOST_ALLOC, 32, w(&p)), kz::RESULT_OK);
  // New memory carries a fixed fill value, so code that forgets to set a field meets that value
  // instead of a handy zero.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(p[i], sim::kFreshMemoryFill);
  EXPECT_EQ(host_call(kz::HOST_FREE, w(p)), kz::RESULT_OK);
}

using HostServicesDeathTest = HostServices;

TEST_F(HostServicesDeathTest, GuardPagesCatchOverrunsAndUsesAfterFree) {
  GTEST_FLAG_SET(death_test_style, "fast");  // re-executing a 32-bit binary needs qemu
  // Has to be on before the allocation it is meant to guard.
  sim::set_guard_pages(true);
  // Volatile, so that the compiler keeps stores that nothing reads afterwards.
  volatile unsigned char* p = nullptr;
  ASSERT_EQ(host_call(kz::HOST_ALLOC, 24, w(&p)), kz::RESULT_OK);
  p[23] = 1;
  // Byte 23 is the last of the 24 and can be written; the one right after it already faults. The
  // dying statement runs in a child process, so this test carries on.
  EXPECT_DEATH(p[24] = 1, "");
  ASSERT_EQ(host_call(kz::HOST_FREE, w(const_cast<unsigned char*>(p))), kz::RESULT_OK);
  EXPECT_DEATH(p[0] = 1, "");
}

TEST_F(HostServices, FailureInjectionFindsTheLeakOnTheFailurePath) {
  // Two allocations; when the second fails the first is forgotten.
  auto careless = [] {
    void* a = nullptr;
    void* b = nullptr;
    if (host_call(kz::HOST_ALLOC, 16, w(&a)) != kz::RESULT_OK) return;
    if (host_call(kz::HOST_ALLOC, 24, w(&b)) != kz::RESULT_OK) return;
    EXPECT_EQ(host_call(kz::HOST_FREE, w(b)), kz::RESULT_OK);
    EXPECT_EQ(host_call(kz::HOST_FREE, w(a)), kz::RESULT_OK);
  };
  // Runs the scenario with each allocation failing in turn. With #1 failing nothing is held yet;
  // with #2 failing the 16 bytes of a are lost, so two allocations give one problem.
  sim::InjectionReport report = sim::inject_each_allocation_failure(careless);
  EXPECT_EQ(report.allocations, 2u);
  ASSERT_EQ(report.problems.size(), 1u);
  EXPECT_NE(report.problems[0].find("allocation #2 failing: leak: 16 bytes"), std::string::npos)
      << report.problems[0];
  sim::reset();  // drop the leak the careless scenario made on purpose
}

TEST_F(HostServices, CallFailureInjectionFindsTheHandleLeftOpen) {
  write_file("a", "x");
  write_file("b", "y");
  // Opens two files; when the second open fails the first stays open.
  auto careless = [this] {
    HostWord first = 0, second = 0;
    if (open(u"a", 1, 3, &first) != kz::RESULT_OK) return;
    if (open(u"b", 1, 3, &second) != kz::RESULT_OK) return;
    EXPECT_EQ(host_call(kz::HOST_CLOSE_FILE, second), kz::RESULT_OK);
    EXPECT_EQ(host_call(kz::HOST_CLOSE_FILE, first), kz::RESULT_OK);
  };
  // The same idea for calls of one chosen service, which return the given code when made to fail.
  // Here allocations counts opens: failing the first leaves nothing, failing the second leaves "a"
  // open.
  sim::InjectionReport report =
      sim::inject_each_call_failure(kz::HOST_OPEN_FILE, kz::RESULT_FAILED, careless);
  EXPECT_EQ(report.allocations, 2u);
  EXPECT_EQ(report.problems,
            std::vector<std::string>{
                "service 3 call #2 failing: leak: file handle left open: " + root_.path() + "/a"});
  sim::reset();
}

// A service handler asking for a word its call does not have gets 0 and a
// fault, and the word behind the call's words is never read.
TEST(HostArgs, AWordOutsideTheCallIsRefusedNotRead) {
  // This test has no fixture, so it clears the faults itself before counting them.
  sim::reset();
  // The third word is really in the array but beyond the count of 2 given to Args, so a read past
  // the end would show up as 0xBAD instead of 0.
  const HostWord words[3] = {11, 22, 0xBAD};
  const sim::Args args(words, 2);
  EXPECT_EQ(args.word(1), 22u);
  EXPECT_EQ(args.word(2), 0u);
  EXPECT_EQ(args.word(-1), 0u);
  // A pointer is fetched under the same bounds rule and comes back null.
  EXPECT_EQ(args.ptr<char>(2), nullptr);
  // One fault each for word(2), word(-1) and ptr(2); word(1) is within the call and adds none.
  EXPECT_EQ(sim::faults().size(), 3u);
  sim::reset();
}

}  // namespace
}  // namespace kz_test
