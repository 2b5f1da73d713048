// The content octets inside an explicit [0] wrapper, read from BER headers.

#include <string>

#include "tests/asn1/asn1_test_util.h"
#include "tests/support/host_test.h"
#include "tests/verify/der_builder.h"
#include "verify/wrapped_content.h"

namespace {

using kz_test::to_hex;
using kz_test::view_of;
using der::Bytes;
using der::hex;

class WrappedContentTest : public kz_test::HostTest {};

// The located content in hex, or "not found".
std::string locate(const Bytes& input) {
  kz::ByteView view = view_of(input);
  kz::ByteView out;
  if (!kz::locate_wrapped_content(view, out)) return "not found";
  if (out.buffer().get() != view.buffer().get()) return "a copy";
  return "found " + to_hex(out);
}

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
      {"inner identifier not examined", "A0 05 30 03 61 62 63", "found 616263"},
      {"inner empty content", "A0 02 04 00", "found "},
      {"not a [0]", "A1 05 04 03 61 62 63", "not found"},
      {"one octet", "A0", "not found"},
      {"nothing behind the wrapper header", "A0 00", "not found"},
      {"inner header cut", "A0 01 04", "not found"},
      {"inner content past the wrapper", "A0 03 04 03 61 62 63", "not found"},
      {"inner content past the input", "A0 05 04 05 61 62 63", "not found"},
      // The wrapper is read as far as the input goes.
      {"wrapper longer than the input", "A0 10 04 03 61 62 63", "found 616263"},
      {"indefinite wrapper without end-of-contents", "A0 80 04 03 61 62 63", "not found"},
      {"indefinite wrapper, more elements behind", "A0 80 04 01 61 04 01 62 00 00", "found 61"},
      // An indefinite content runs through its own end-of-contents octets.
      {"indefinite inner element", "A0 80 24 80 04 01 61 00 00 00 00", "found 0401610000"},
      {"indefinite inner in a definite wrapper", "A0 07 24 80 04 01 61 00 00", "found 0401610000"},
      {"indefinite inner past the definite wrapper", "A0 06 24 80 04 01 61 00 00", "not found"},
      {"inner end-of-contents missing", "A0 80 24 80 04 01 61 00 00", "not found"},
      {"nested element running out", "A0 80 24 80 04 05 61 00 00 00 00", "not found"},
      {"00 with a length is no end-of-contents", "A0 80 04 01 61 00 01 00 00 00", "found 61"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(locate(hex(c.input)), c.expected);
  }
  EXPECT_EQ(locate(Bytes()), "not found") << "no input";
}

// Nesting far deeper than any parse allows is walked without recursion.
TEST_F(WrappedContentTest, DeepIndefiniteNesting) {
  constexpr int kLevels = 100000;
  Bytes input = hex("A0 80");
  for (int i = 0; i < kLevels; ++i) input.insert(input.end(), {0x24, 0x80});
  for (int i = 0; i <= kLevels; ++i) input.insert(input.end(), {0x00, 0x00});
  kz::ByteView out;
  ASSERT_TRUE(kz::locate_wrapped_content(view_of(input), out));
  // Behind the two headers, through the inner end-of-contents octets.
  EXPECT_EQ(static_cast<std::size_t>(out.length()), input.size() - 4 - 2);
  input.resize(input.size() - 2);
  EXPECT_FALSE(kz::locate_wrapped_content(view_of(input), out)) << "one end-of-contents short";
}

}  // namespace
