// Fixed-buffer text: copy, append and formatted output keep capacity - 1
// characters, always terminate, and never write past the buffer.

#include <gtest/gtest.h>

#include <string>

#include "runtime/format.h"
#include "runtime/text.h"

namespace kz_test {
namespace {

using kz::wchar;

constexpr wchar SENTINEL = 0xBEEF;

// A buffer with sentinels on both sides of `capacity` characters.
struct WideBuffer {
  explicit WideBuffer(size_t capacity) : cap(capacity), cells(capacity + 2, SENTINEL) {}
  wchar* data() { return cells.data() + 1; }
  std::u16string text() { return std::u16string(data()); }
  bool guards_intact() const { return cells.front() == SENTINEL && cells.back() == SENTINEL; }
  size_t cap;
  std::vector<wchar> cells;
};

TEST(Text, CopyAndAppendShortenToCapacity) {
  struct Case {
    size_t capacity;
    std::u16string first, second, expected;
  };
  const Case cases[] = {
      {10, u"abc", u"def", u"abcdef"},
      {7, u"abc", u"def", u"abcdef"},  // exactly fits
      {6, u"abc", u"def", u"abcde"},   // append shortened
      {3, u"abcdef", u"gh", u"ab"},    // copy shortened, append finds no room
      {1, u"abc", u"def", u""},        // room for the terminator only
      {5, u"", u"", u""},
  };
  for (const auto& c : cases) {
    WideBuffer b(c.capacity);
    size_t n = kz::text_copy(b.data(), c.capacity, c.first.c_str());
    EXPECT_EQ(n, std::min(c.first.size(), c.capacity - 1));
    n = kz::text_append(b.data(), c.capacity, c.second.c_str());
    EXPECT_EQ(b.text(), c.expected) << "capacity " << c.capacity;
    EXPECT_EQ(n, c.expected.size());
    EXPECT_TRUE(b.guards_intact()) << "capacity " << c.capacity;
  }
}

TEST(Text, ZeroCapacityWritesNothing) {
  wchar cell = SENTINEL;
  EXPECT_EQ(kz::text_copy(&cell, 0, u"abc"), 0u);
  EXPECT_EQ(kz::text_append(&cell, 0, u"abc"), 0u);
  EXPECT_EQ(kz::format_text(&cell, 0, u"%u", 5u), 0u);
  EXPECT_EQ(cell, SENTINEL);
}

TEST(Text, AppendToUnterminatedBufferCutsIt) {
  WideBuffer b(4);
  for (int i = 0; i < 4; ++i) b.data()[i] = u'x';
  EXPECT_EQ(kz::text_append(b.data(), 4, u"y"), 3u);
  EXPECT_EQ(b.text(), u"xxx");
  EXPECT_TRUE(b.guards_intact());
}

TEST(Format, NarrowConversions) {
  struct Case {
    const char* format;
    kz::u32 number;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"kz%03u%s_32", 12, "k", "kz012k_32"},
      {"kz%03u%s_32", 12, "", "kz012_32"},
      {"kz%03u%s_32", 0, "k", "kz000k_32"},
      {"kz%03u%s_32", 4294967295u, "k", "kz4294967295k_32"},
      {"%02u\\%s", 3, "x", "03\\x"},
      {"%02u|%s", 123, "", "123|"},  // width is a minimum
      {"[%5u]%s", 42, "", "[   42]"},
      {"%u%%%s", 7, "!", "7%!"},
      {"%x%u%s", 1, "", "%x1"},  // unknown conversion kept as text
      {"%u%s%u", 9, "a", "9a"},  // a missing argument writes nothing
      {"tail %", 0, "", "tail %"},
  };
  for (const auto& c : cases) {
    char out[64];
    size_t n = kz::format_text(out, sizeof out, c.format, c.number, c.text);
    EXPECT_STREQ(out, c.expected) << c.format;
    EXPECT_EQ(n, strlen(c.expected));
  }
}

TEST(Format, WideModuleNamesAndTruncation) {
  // Module number 0 formats 4294967295 and a 16-character buffer cuts the
  // name to 15 characters.
  WideBuffer b(16);
  size_t n = kz::format_text(b.data(), 16, u"kz%03u%s_32", 0u - 1u, u"k");
  EXPECT_EQ(b.text(), u"kz4294967295k_3");
  EXPECT_EQ(n, 15u);
  EXPECT_TRUE(b.guards_intact());

  for (size_t cap = 1; cap <= 10; ++cap) {
    WideBuffer t(cap);
    kz::format_text(t.data(), cap, u"%s\\%02u\\", u"dir", 7u);
    EXPECT_EQ(t.text(), std::u16string(u"dir\\07\\").substr(0, cap - 1));
    EXPECT_TRUE(t.guards_intact()) << "capacity " << cap;
  }
}

// format_whole says whether anything was cut: "dir\07\" is 7 characters, so
// it fits a capacity of 8 and no less; the shortened text is still written.
TEST(Format, WholeResultOrFalse) {
  for (size_t cap = 0; cap <= 10; ++cap) {
    WideBuffer t(cap);
    const bool whole = kz::format_whole(t.data(), cap, u"%s\\%02u\\", u"dir", 7u);
    EXPECT_EQ(whole, cap >= 8) << "capacity " << cap;
    if (cap) EXPECT_EQ(t.text(), std::u16string(u"dir\\07\\").substr(0, cap - 1));
    EXPECT_TRUE(t.guards_intact()) << "capacity " << cap;
  }
  char narrow[4];
  EXPECT_TRUE(kz::format_whole(narrow, sizeof narrow, "%u%%", 12u));
  EXPECT_FALSE(kz::format_whole(narrow, sizeof narrow, "%03u", 1234u));
  EXPECT_STREQ(narrow, "123");
}

TEST(Format, TextOfTheOtherWidthIsNotMixedIn) {
  char narrow[16];
  kz::format_text(narrow, sizeof narrow, "<%s>", u"wide");
  EXPECT_STREQ(narrow, "<>");
  WideBuffer wide(16);
  kz::format_text(wide.data(), 16, u"<%s|%u>", "narrow", 5u);
  EXPECT_EQ(wide.text(), u"<|5>");
  kz::format_text(narrow, sizeof narrow, "<%u>", "text");
  EXPECT_STREQ(narrow, "<>");
}

}  // namespace
}  // namespace kz_test
