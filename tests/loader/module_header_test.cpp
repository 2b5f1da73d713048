// read_header: the marker, the info area walk, the machine table and the
// names, on headers built field by field.

#include <string>

#include "loader/module_header.h"
#include "tests/loader/header_builder.h"
#include "tests/support/host_test.h"

namespace kz_test {
namespace {

using kz::ModuleInfo;

// Differs from the numbers the headers carry (7 and 21), so a result shows whether it came from
// the request or from the file.
constexpr kz::u32 kRequested = 13;

// Stops at the first zero or at `capacity`, so a field without a terminator is not read past its
// end.
std::u16string text_of(const kz::wchar* packed_text, int capacity) {
  std::u16string out;
  for (int i = 0; i < capacity; ++i) {
    kz::wchar c;
    // Copies two bytes at a time because the field may lie at an odd address, where reading it
    // through a `wchar` pointer would be undefined.
    std::memcpy(&c, reinterpret_cast<const char*>(packed_text) + 2 * i, 2);
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

class ReadHeaderTest : public kz_test::HostTest {
 protected:
  // The order matters: clearing stores the requested number first, and the header may then replace
  // it. Headers without a usable type 4 entry therefore still end up with `requested`.
  ModuleInfo read(const HeaderBuilder& header, kz::u32 requested = kRequested) {
    ModuleInfo info;
    kz::clear_module_info(info, requested);
    kz::read_header(header.data(), info);
    return info;
  }
  static std::u16string description(const ModuleInfo& info) {
    return text_of(info.description, kz::DESCRIPTION_CAPACITY);
  }
  static std::u16string short_name(const ModuleInfo& info) {
    return text_of(info.short_name, kz::SHORT_NAME_CAPACITY);
  }
};

TEST_F(ReadHeaderTest, PlainPeFileIsValidWithTheRequestedNumber) {
  ModuleInfo info = read(HeaderBuilder().time_stamp(1560000000));
  // The unary plus passes a value to the macro, which would otherwise bind a reference to the
  // field; a packed member does not allow that.
  EXPECT_EQ(+info.valid, 1);
  EXPECT_EQ(+info.module_number, kRequested);
  EXPECT_EQ(+info.machine_kind, 0u);
  EXPECT_EQ(+info.time_stamp, 1560000000u);
  EXPECT_EQ(+info.info_type1, 0u);
  EXPECT_EQ(+info.info_type3, 0u);
  EXPECT_EQ(description(info), u"");
  EXPECT_EQ(short_name(info), u"012k");
}

// The request is 5 but the type 4 entry says 7, and the short name follows the entry: 7 - 1 gives
// "006k", where the request would have given "004k". The name must therefore be formed after the
// info area has been walked.
TEST_F(ReadHeaderTest, FullInfoAreaFillsEveryField) {
  ModuleInfo info = read(HeaderBuilder()
                             .marker()
                             .word_entry(1, 0x11111111)
                             .text_entry("Sample engine module")
                             .word_entry(3, 0x33333333)
                             .word_entry(4, 7),
                         5);
  EXPECT_EQ(+info.valid, 1);
  EXPECT_EQ(+info.module_number, 7u);
  EXPECT_EQ(+info.info_type1, 0x11111111u);
  EXPECT_EQ(+info.info_type3, 0x33333333u);
  EXPECT_EQ(description(info), u"Sample engine module");
  EXPECT_EQ(short_name(info), u"006k");
}

// PE offsets near the end of the header and beyond: the first test must not
// wrap, and the headers of the machine kind must fit in 4096 bytes.
TEST_F(ReadHeaderTest, PeOffsetAndMachineBounds) {
  // 24 bytes are the PE signature and file header. The optional header adds 224 for the 32-bit
  // kinds (248 in all) and 240 for the 64-bit ones (264), which is why 0xAA64 at 4096 - 248 fails
  // while 0x01C4 there passes. The last two offsets test wrapping: 0xFFFFFFF0 + 24 is 8 in 32 bits
  // and would pass a plain comparison with 4096.
  struct Case {
    kz::u32 e;
    kz::u16 machine;
    int valid;
    kz::u32 kind;
  } cases[] = {
      {4072, 0x014C, 0, 0},        // passes e + 24 <= 4096, fails e + 248
      {4096 - 248, 0x014C, 1, 0},  // i386 headers end exactly at 4096
      {4096 - 247, 0x014C, 0, 0}, {4096 - 264, 0x8664, 1, 1}, {4096 - 263, 0x8664, 0, 0},
      {4096 - 248, 0x01C4, 1, 2}, {4096 - 264, 0xAA64, 1, 3}, {4096 - 248, 0xAA64, 0, 0},
      {0x200, 0x0200, 0, 0},  // unknown machine
      {0xFFFFFFF0, 0x014C, 0, 0}, {0xFFFFFFFF, 0x014C, 0, 0},
  };
  for (const Case& c : cases) {
    ModuleInfo info = read(HeaderBuilder().pe(c.e).machine(c.machine));
    EXPECT_EQ(+info.valid, c.valid) << "e=" << c.e << " machine=" << c.machine;
    // A refused header has no machine kind to compare, so the 0 in those rows is only a filler.
    if (c.valid) EXPECT_EQ(+info.machine_kind, c.kind) << "machine=" << c.machine;
  }
}

TEST_F(ReadHeaderTest, InfoAreaWalk) {
  // The first entry of a type decides, even when its size is wrong: the size 8 entry hides the
  // good one of value 5 behind it, and type 1 stays 0. An entry must lie wholly inside the area; 8
  // + 3 bytes leave the first one a byte short. A size of 0xFFFFFFF8 added to 8 bytes of entry
  // head gives 0 in 32 bits, so a walk that trusted the sum would stay on the same entry forever.
  struct Case {
    const char* what;
    HeaderBuilder header;
    kz::u32 type1;
    kz::u32 number;
  };
  Case cases[] = {
      {"marker without its zero byte: area ignored",
       HeaderBuilder().marker('!').word_entry(1, 9).word_entry(4, 7), 0, kRequested},
      {"wrong-sized first entry is the match",
       HeaderBuilder().marker().word_entry(1, 9, 8).word_entry(1, 5), 0, kRequested},
      {"first entry overruns the area: nothing found",
       HeaderBuilder().marker().word_entry(1, 9).word_entry(4, 7).area_length(8 + 3), 0,
       kRequested},
      {"huge entry size ends the walk",
       HeaderBuilder().marker().entry(5, {}, 0xFFFFFFF8u).word_entry(4, 7), 0, kRequested},
      {"size that wraps to the next entry ends the walk",
       HeaderBuilder().marker().entry(5, {}, 0xFFFFFFFFu).word_entry(1, 2), 0, kRequested},
      {"type 4 of value 0 keeps the requested number",
       HeaderBuilder().marker().word_entry(4, 0).word_entry(1, 3), 3, kRequested},
      {"later entries after skipped ones",
       HeaderBuilder().marker().entry(9, {1, 2, 3}, 3).word_entry(4, 21).word_entry(1, 4), 4, 21},
      {"area of length 0", HeaderBuilder().marker().word_entry(4, 21).area_length(0), 0,
       kRequested},
  };
  for (Case& c : cases) {
    ModuleInfo info = read(c.header);
    // Damage inside the area costs only the entries; the header itself stays valid. Only an area
    // reaching past the header makes it invalid, as the next test shows.
    EXPECT_EQ(+info.valid, 1) << c.what;
    EXPECT_EQ(+info.info_type1, c.type1) << c.what;
    EXPECT_EQ(+info.module_number, c.number) << c.what;
  }
}

// An area that claims to reach past the 4096 bytes makes the header invalid.
TEST_F(ReadHeaderTest, InfoAreaBeyondTheHeaderIsRefused) {
  // The area starts at 0x64, so 4096 - 100 = 3996 bytes is the longest that fits and 3997 is the
  // first refused. 0xFFFFFFFF would wrap to a small end when added to the start, and 0x80000000
  // would turn negative in signed arithmetic.
  for (kz::u32 length : {4096u - 0x64 + 1, 0xFFFFFFFFu, 0x80000000u}) {
    ModuleInfo info = read(HeaderBuilder().marker().word_entry(4, 7).area_length(length));
    EXPECT_EQ(+info.valid, 0) << length;
  }
  // The limit is inclusive: an area ending exactly at byte 4096 is accepted and its entries are
  // still read.
  ModuleInfo exact = read(HeaderBuilder().marker().word_entry(4, 7).area_length(4096 - 0x64));
  EXPECT_EQ(+exact.valid, 1);
  EXPECT_EQ(+exact.module_number, 7u);
}

// The name is the number less one, padded to at least three digits, with a "k" for subsystem 1 but
// not for 2 or 3. Longer numbers keep their digits, as 12346 gives "12345". For number 0 the cut
// to 7 characters also drops the "k".
TEST_F(ReadHeaderTest, ShortNames) {
  struct Case {
    kz::u32 number;
    kz::u16 subsystem;
    std::u16string expected;
  } cases[] = {
      {13, 1, u"012k"},     {13, 2, u"012"},    {1, 1, u"000k"}, {1000, 1, u"999k"},
      {12346, 3, u"12345"}, {0, 1, u"4294967"},  // number 0 formats 4294967295, cut to 7 characters
  };
  for (const Case& c : cases) {
    // These headers have no info area, so the number under test can only come in as the requested
    // one.
    ModuleInfo info = read(HeaderBuilder().subsystem(c.subsystem), c.number);
    EXPECT_EQ(short_name(info), c.expected) << c.number << "/" << c.subsystem;
  }
}

// The host converts from UTF-8, so the two bytes C3 A9 become one character. Text that is too long
// is cut to 95 characters, while text without its terminating zero gives an empty description.
TEST_F(ReadHeaderTest, DescriptionThroughTheHostConversion) {
  std::string long_text(120, 'x');
  EXPECT_EQ(description(read(HeaderBuilder().marker().text_entry("caf\xC3\xA9"))), u"caf\u00E9");
  EXPECT_EQ(description(read(HeaderBuilder().marker().text_entry(long_text))),
            std::u16string(95, u'x'));
  EXPECT_EQ(description(read(HeaderBuilder().marker().text_entry("no end", false))), u"");
}

// With no host to convert, each byte becomes one character, so the single byte E9 is U+00E9. The
// length rule differs from the host's conversion too: 95 characters are copied whole, but 96 give
// an empty description instead of a cut one.
TEST_F(ReadHeaderTest, DescriptionWithoutTheHostIsCopiedBytewise) {
  kz::set_active_host(nullptr);
  std::string text95(95, 'y');
  EXPECT_EQ(description(read(HeaderBuilder().marker().text_entry("caf\xE9"))), u"caf\u00E9");
  EXPECT_EQ(description(read(HeaderBuilder().marker().text_entry(text95))),
            std::u16string(95, u'y'));
  EXPECT_EQ(description(read(HeaderBuilder().marker().text_entry(text95 + "y"))), u"");
  // The active host is not part of the fixture, so the test puts it back itself. The checks above
  // are EXPECT, which do not leave the body, so this line is reached even after one fails.
  kz::set_active_host(sim::sim_service);
}

}  // namespace
}  // namespace kz_test
