// The content octets inside an explicit [0] wrapper, delimited by the parser.

#include <string>

#include "asn1/element_header.h"
#include "tests/asn1/asn1_test_util.h"
#include "tests/support/host_test.h"
#include "tests/verify/der_builder.h"
#include "verify/wrapped_content.h"

namespace {

using der::Bytes;
using der::hex;
using kz_test::to_hex;
using kz_test::view_of;

// Checks how kz::locate_wrapped_content steps over two headers, the wrapper's and that of the
// first element inside, and returns a view of that element's content. locate turns each outcome
// into a string, so one table of hex inputs and expected texts covers length forms, truncation and
// indefinite encodings. The nesting test builds its input in code and calls the parser directly,
// to meet the depth limit from both sides.
class WrappedContentTest : public kz_test::HostTest {};

// The located content in hex, or "not found".
std::string locate(const Bytes& input) {
  kz::ByteView view = view_of(input);
  kz::ByteView out;
  if (!kz::locate_wrapped_content(view, out)) return "not found";
  // The result must be a window into the input's own buffer; a copy with the right bytes would
  // match no expected text.
  if (out.buffer().get() != view.buffer().get()) return "a copy";
  // Empty content gives "found " with its trailing blank, which keeps a zero-length result apart
  // from a failure.
  return "found " + to_hex(out);
}

// In A0 05 04 03 61 62 63 the wrapper's 5 octets hold 04 03 and three content octets, so 616263 is
// found. In A0 80 24 80 04 01 61 00 00 00 00 the first 00 00 closes the inner element and belongs
// to the result; the second closes the wrapper and does not.
TEST_F(WrappedContentTest, Headers) {
  const struct {
    const char* what;
    const char* input;
    const char* expected;
  } cases[] = {
      {"definite wrapper", "A0 05 04 03 61 62 63", "found 616263"},
      {"indefinite wrapper", "A0 80 04 03 61 62 63 00 00", "found 616263"},
      {"long form wrapper", "A0 81 05 04 03 61 62 63", "found 616263"},
      {"four length octets", "A0 84 00 00 00 05 04 03 61 62 63", "found 616263"},
      {"five length octets", "A0 85 00 00 00 00 05 04 03 61 62 63", "not found"},
      {"length with its top bit set", "A0 84 80 00 00 05 04 03 61 62 63", "not found"},
      {"length octets missing", "A0 82 00", "not found"},
      {"inner long form", "A0 06 04 81 03 61 62 63", "found 616263"},
      {"inner five length octets", "A0 0A 04 85 00 00 00 00 03 61 62 63", "not found"},
      {"inner identifier not examined", "A0 05 30 03 02 01 05", "found 020105"},
      {"constructed inner of no elements", "A0 05 30 03 61 62 63", "not found"},
      {"inner empty content", "A0 02 04 00", "found "},
      {"not a [0]", "A1 05 04 03 61 62 63", "not found"},
      {"one octet", "A0", "not found"},
      {"nothing behind the wrapper header", "A0 00", "not found"},
      {"inner header cut", "A0 01 04", "not found"},
      {"inner content past the wrapper", "A0 03 04 03 61 62 63", "not found"},
      {"inner content past the input", "A0 05 04 05 61 62 63", "not found"},
      {"wrapper longer than the input", "A0 10 04 03 61 62 63", "not found"},
      {"indefinite wrapper without end-of-contents", "A0 80 04 03 61 62 63", "not found"},
      {"indefinite wrapper, more elements behind", "A0 80 04 01 61 04 01 62 00 00", "found 61"},
      // An indefinite content runs through its own end-of-contents octets.
      {"indefinite inner element", "A0 80 24 80 04 01 61 00 00 00 00", "found 0401610000"},
      {"indefinite inner in a definite wrapper", "A0 07 24 80 04 01 61 00 00", "found 0401610000"},
      {"indefinite inner past the definite wrapper", "A0 06 24 80 04 01 61 00 00", "not found"},
      {"inner end-of-contents missing", "A0 80 24 80 04 01 61 00 00", "not found"},
      {"nested element running out", "A0 80 24 80 04 05 61 00 00 00 00", "not found"},
      {"00 with a length is no end-of-contents", "A0 80 04 01 61 00 01 00 00 00", "found 61"},
      {"no element, only end-of-contents", "A0 80 00 00", "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(locate(hex(c.input)), c.expected);
  }
  EXPECT_EQ(locate(Bytes()), "not found") << "no input";
}

// Nesting is bounded as in every parse: a wrapper around levels of
// indefinite-form elements up to the deepest list the parser accepts.
TEST_F(WrappedContentTest, NestingWithinTheParseDepth) {
  const auto nested = [](int levels) {
    Bytes input = hex("A0 80");
    for (int i = 0; i < levels; ++i) input.insert(input.end(), {0x24, 0x80});
    // One round more than there are inner elements, because the wrapper needs an end too. Two
    // levels give three headers and three ends, 12 octets; without the first two headers and the
    // wrapper's end, 6 remain as content.
    for (int i = 0; i <= levels; ++i) input.insert(input.end(), {0x00, 0x00});
    return input;
  };
  const int deepest = kz::ASN1_MAX_DEPTH - 1;  // the wrapper's own list is one level
  const Bytes input = nested(deepest);
  kz::ByteView out;
  ASSERT_TRUE(kz::locate_wrapped_content(view_of(input), out));
  // Behind the two headers, through the inner end-of-contents octets.
  EXPECT_EQ(static_cast<std::size_t>(out.length()), input.size() - 4 - 2);
  Bytes cut = input;
  // Drops the pair that would close the wrapper; the inner elements stay complete.
  cut.resize(cut.size() - 2);
  EXPECT_FALSE(kz::locate_wrapped_content(view_of(cut), out)) << "one end-of-contents short";
  EXPECT_FALSE(kz::locate_wrapped_content(view_of(nested(deepest + 1)), out)) << "a level deeper";
}

}  // namespace
