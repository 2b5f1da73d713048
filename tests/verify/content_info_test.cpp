// ContentInfo shapes: one or two elements, the second a [0]; the content is
// the whole [0] element and the element view ends with the ContentInfo.

#include <string>

#include "tests/asn1/asn1_test_util.h"
#include "tests/support/allocation_failures.h"
#include "tests/support/host_test.h"
#include "tests/support/oid_text.h"
#include "tests/verify/der_builder.h"
#include "verify/content_info.h"

namespace {

using der::Bytes;
using der::hex;
using kz_test::to_hex;
using kz_test::view_of;

class ContentInfoTest : public kz_test::HostTest {};

// "type=... content=... element=..." or "fail".
std::string describe(const Bytes& input, bool expand) {
  kz::SharedRef<kz::ContentInfo> info = kz::parse_content_info(view_of(input), expand);
  if (!info) return "fail";
  return "type=" + kz_test::dotted(info->content_type) + " content=" + to_hex(info->content) +
         " element=" + to_hex(info->element);
}

TEST_F(ContentInfoTest, Shapes) {
  const Bytes content = hex("A0 03 02 01 05");
  const struct {
    const char* what;
    Bytes input;
    const char* expected;
  } cases[] = {
      {"type only", der::seq({der::OID_DATA}),
       "type=1.2.840.113549.1.7.1 content= element=300b06092a864886f70d010701"},
      {"type and [0]", der::seq({der::OID_SIGNED_DATA, content}),
       "type=1.2.840.113549.1.7.2 content=a003020105 "
       "element=301006092a864886f70d010702a003020105"},
      {"bytes after it stay outside the element",
       der::join({der::seq({der::OID_DATA}), hex("00 00 07")}),
       "type=1.2.840.113549.1.7.1 content= element=300b06092a864886f70d010701"},
      {"second element not [0]", der::seq({der::OID_DATA, hex("A1 03 02 01 05")}), "fail"},
      {"second element primitive [0]", der::seq({der::OID_DATA, hex("80 01 05")}), "fail"},
      {"three elements", der::seq({der::OID_DATA, content, hex("05 00")}), "fail"},
      {"no elements", hex("30 00"), "fail"},
      {"first element not an OID", der::seq({hex("02 01 05"), content}), "fail"},
      {"OID without content", der::seq({hex("06 00")}), "fail"},
      {"OID ending inside an arc", der::seq({hex("06 02 2A 86")}), "fail"},
      {"not a SEQUENCE", der::set({der::OID_DATA}), "fail"},
      {"not DER at all", hex("30 05 06"), "fail"},
      // Indefinite form: the end-of-contents marker counts as an element.
      {"indefinite, type only", der::join({hex("30 80"), der::OID_DATA, hex("00 00")}), "fail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describe(c.input, true), c.expected);
    EXPECT_EQ(describe(c.input, false), c.expected);
  }
}

// The content and element are windows on the input: nothing is copied.
TEST_F(ContentInfoTest, ViewsShareTheInput) {
  kz::ByteView input = view_of(der::seq({der::OID_SIGNED_DATA, hex("A0 03 02 01 05")}));
  kz::SharedRef<kz::ContentInfo> info = kz::parse_content_info(input, false);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->content.buffer().get(), input.buffer().get());
  EXPECT_EQ(info->content.offset(), 13);
  EXPECT_EQ(info->element.buffer().get(), input.buffer().get());
}

TEST_F(ContentInfoTest, SurvivesEveryAllocationFailure) {
  kz::ByteView input = view_of(der::seq({der::OID_SIGNED_DATA, hex("A0 03 02 01 05")}));
  kz_test::expect_allocation_failures_handled(
      [&] { return bool(kz::parse_content_info(input, true)); });
}

}  // namespace
