// Names as display text and against rule lists; the text helpers beneath.

#include <string>

#include "asn1/oid_text.h"
#include "bridge/host_services.h"
#include "host/simulator.h"
#include "runtime/owned_text.h"
#include "runtime/wide_text.h"
#include "tests/support/allocation_failures.h"
#include "tests/support/host_test.h"
#include "tests/x509/x509_fixtures.h"
#include "x509/distinguished_name.h"

namespace kz_test {
namespace {

class NameTest : public kz_test::HostTest {};

std::u16string display(const char* fixture) {
  kz::SharedRef<kz::Asn1Node> name = load_name(fixture);
  kz::wchar* text = nullptr;
  EXPECT_TRUE(kz::format_name(name.get(), &text)) << fixture;
  std::u16string out = text ? std::u16string(text) : u"(none)";
  kz::host_free(text);
  return out;
}

TEST_F(NameTest, DisplayText) {
  struct Case {
    const char* fixture;
    const char16_t* text;
  };
  const Case cases[] = {
      {"basic", u"C=US, O=Example Corp, CN=Code Signing CA"},
      {"quoting",
       u"CN=\"Doe, John\", O=\" Leading Space\", OU=\"Say \"hi\"\", L=\"Trailing \", "
       u"S=\"a+b;c<d>e\\f\""},
      // BMPString is never quoted; TeletexString goes through the host; UTF-8 decodes.
      {"strings", u"O=Comma, Inc, OU=Tele Unit, CN=Caf\u00e9 \u20ac, E=ca@example.test"},
      {"multi-valued", u"C=ZZ, CN=Multi, O=Valued"},
      {"unknown-type", u"OID.Unknown=Software, CN=Known"},
      {"empty-value", u"O=\"\", CN=Known"},
      {"all-types",
       u"CN=cn, L=l, O=o, OU=ou, C=ZZ, S=s, STREET=street, T=t, G=g, I=i, SN=sn, "
       u"SERIALNUMBER=1, Description=d, PostalCode=1, POBox=1, Phone=1, X21Address=1, "
       u"dnQualifier=q, E=e@x, DC=dc, UID=uid"},
  };
  for (const auto& c : cases) EXPECT_EQ(display(c.fixture), c.text) << c.fixture;
}

TEST_F(NameTest, LongDisplayTextIsCutAtAPieceBoundary) {
  std::u16string text = display("long");
  // Twenty "OU=" attributes of 242 characters joined by ", ": about 4,980 characters.
  EXPECT_LE(text.size(), 4095u);
  EXPECT_GT(text.size(), 4095u - 250u);
  // The cut falls after a whole piece: the last attribute shown is complete or
  // ends after its "=" or the separator.
  size_t last = text.rfind(u"OU=");
  std::u16string tail = text.substr(last + 3);
  EXPECT_TRUE(tail.empty() || tail.size() == 242) << tail.size();
  EXPECT_EQ(text.substr(0, 5), u"OU=00");
}

TEST_F(NameTest, TeletexWithoutTheHostsConversionWidensByteForByte) {
  std::vector<unsigned char> der = kz_test::from_hex("14 04 41 E9 2C 42");  // Latin-1 "Aé,B"
  kz::ByteView bytes;
  ASSERT_TRUE(bytes.set_bytes(der.data(), static_cast<kz::i32>(der.size())));
  kz::SharedRef<kz::Asn1Node> value = kz::parse_asn1(bytes, true);
  ASSERT_TRUE(value);
  kz::wchar buffer[16] = {0};
  sim::override_service(kz::HOST_NARROW_TO_WIDE, kz::RESULT_UNSUPPORTED);
  ASSERT_TRUE(kz::append_value_text(*value, buffer, 16, true));
  EXPECT_EQ(std::u16string(buffer), u"\"A\u00e9,B\"");
}

TEST_F(NameTest, ValuePiecesMustFit) {
  kz::SharedRef<kz::Asn1Node> name = load_name("quoting");
  const kz::Asn1Node& doe = *name->child(0)->child(0)->child(1);  // Doe, John
  // 9 characters, 11 quoted, 12 with the terminator.
  for (int capacity : {10, 11, 12}) {
    kz::wchar buffer[16] = {0};
    EXPECT_EQ(kz::append_value_text(doe, buffer, capacity, true), capacity == 12) << capacity;
  }
  kz::wchar buffer[16] = {u'x', 0};
  EXPECT_TRUE(kz::append_value_text(doe, buffer, 16, false));
  EXPECT_EQ(std::u16string(buffer), u"xDoe, John");
}

struct MatchCase {
  const char* fixture;
  std::vector<kz::NameRule> rules;
  kz::i32 result;
};

TEST_F(NameTest, MatchResults) {
  const std::vector<kz::NameRule> cn_o = {{u"CN", u"Code Signing CA"}, {u"O", u"Example Corp"}};
  const MatchCase cases[] = {
      {"basic", cn_o, kz::MATCH_EXTRA},  // C is not named by a rule
      {"cn-o", cn_o, kz::MATCH_EXACT},
      {"o-lower", cn_o, kz::MATCH_MISMATCH},  // case matters
      {"basic", {{u"CN", u"Code Signing CA"}, {u"OU", u"Missing"}}, kz::MATCH_MISMATCH},
      // Only the first attribute of a multi-valued RDN counts.
      {"multi-valued", {{u"C", u"ZZ"}, {u"CN", u"Multi"}}, kz::MATCH_EXACT},
      {"multi-valued", {{u"C", u"ZZ"}, {u"O", u"Valued"}}, kz::MATCH_MISMATCH},
      // Unlisted types are named by their dotted OID; values are never quoted.
      {"unknown-type", {{u"2.5.4.15", u"Software"}, {u"CN", u"Known"}}, kz::MATCH_EXACT},
      {"unknown-type", {{u"OID.Unknown", u"Software"}, {u"CN", u"Known"}}, kz::MATCH_MISMATCH},
      {"quoting", {{u"O", u" Leading Space"}}, kz::MATCH_EXTRA},
      {"empty-value", {{u"O", u"\"\""}, {u"CN", u"Known"}}, kz::MATCH_EXACT},
      {"strings",
       {{u"O", u"Comma, Inc"},
        {u"CN", u"Caf\u00e9 \u20ac"},
        {u"OU", u"Tele Unit"},
        {u"E", u"ca@example.test"}},
       kz::MATCH_EXACT},
      // A value longer than the 511-character work buffer cannot be read.
      {"long-value", {{u"O", u"v"}}, kz::MATCH_MALFORMED},
      {"basic", {}, kz::MATCH_BAD_ARGUMENT},
  };
  for (const auto& c : cases) {
    kz::SharedRef<kz::Asn1Node> name = load_name(c.fixture);
    EXPECT_EQ(kz::match_name(name.get(), c.rules.data(), static_cast<kz::i32>(c.rules.size())),
              c.result)
        << c.fixture;
  }
  const kz::NameRule one[] = {{u"CN", u"x"}};
  EXPECT_EQ(kz::match_name(nullptr, one, 1), kz::MATCH_BAD_ARGUMENT);
  EXPECT_EQ(kz::match_name(load_name("basic").get(), nullptr, 1), kz::MATCH_BAD_ARGUMENT);
}

TEST_F(NameTest, MalformedNames) {
  struct Case {
    const char* der;
    kz::i32 match;
    const char16_t* display;
  };
  const Case cases[] = {
      {"30 00", kz::MATCH_BAD_ARGUMENT, u""},
      // An attribute with one element: skipped for display, refused for matching.
      {"30 09 31 07 30 05 06 03 55 04 03", kz::MATCH_MALFORMED, u""},
      {"30 02 31 00", kz::MATCH_MALFORMED, u""},
      // A type that is no OBJECT IDENTIFIER, or an OID that ends inside an arc.
      {"30 0C 31 0A 30 08 02 01 05 13 03 61 62 63", kz::MATCH_MALFORMED, u"OID.Unknown=abc"},
      {"30 0C 31 0A 30 08 06 01 88 13 03 61 62 63", kz::MATCH_MALFORMED, u"OID.Unknown=abc"},
  };
  const kz::NameRule cn[] = {{u"CN", u"abc"}};
  for (const auto& c : cases) {
    std::vector<unsigned char> der = kz_test::from_hex(c.der);
    kz::ByteView bytes;
    ASSERT_TRUE(bytes.set_bytes(der.data(), static_cast<kz::i32>(der.size())));
    kz::SharedRef<kz::Asn1Node> name = kz::parse_asn1(bytes, true);
    ASSERT_TRUE(name) << c.der;
    EXPECT_EQ(kz::match_name(name.get(), cn, 1), c.match) << c.der;
    kz::wchar* text = nullptr;
    ASSERT_TRUE(kz::format_name(name.get(), &text)) << c.der;
    EXPECT_EQ(std::u16string(text), c.display) << c.der;
    kz::host_free(text);
  }
}

TEST_F(NameTest, FormatFreesThePreviousTextAndSurvivesAllocationFailure) {
  kz::SharedRef<kz::Asn1Node> name = load_name("long");
  kz::wchar* text = nullptr;
  ASSERT_TRUE(kz::format_name(name.get(), &text));
  ASSERT_TRUE(kz::format_name(name.get(), &text));  // the first text is freed (leak check)
  for (kz_test::AllocationFailures failing; failing.next();) {
    const bool ok = failing.run([&] { return kz::format_name(name.get(), &text); });
    if (!ok) EXPECT_EQ(text, nullptr) << "allocation " << failing.nth();
  }
  kz::host_free(text);
  EXPECT_FALSE(kz::format_name(nullptr, &text));
  EXPECT_FALSE(kz::format_name(name.get(), nullptr));
}

// A value's work buffer that cannot be allocated is a failure, not a piece
// that did not fit: the text is never handed back shortened or rebuilt after it.
TEST_F(NameTest, FormatFailsWheneverAnAllocationFails) {
  kz::SharedRef<kz::Asn1Node> name = load_name("long");
  const std::u16string full = display("long");
  for (kz_test::AllocationFailures failing(1000); failing.next();) {
    kz::wchar* text = nullptr;
    const bool ok = failing.run([&] { return kz::format_name(name.get(), &text); });
    EXPECT_EQ(ok, !failing.hit()) << "allocation " << failing.nth();
    if (ok)
      EXPECT_EQ(std::u16string(text), full) << "allocation " << failing.nth();
    else
      EXPECT_EQ(text, nullptr) << "allocation " << failing.nth();
    kz::host_free(text);
  }
}

TEST(Utf8ToWide, Decoding) {
  struct Case {
    const char* hex;
    std::u16string text;
  };
  const Case cases[] = {
      {"41 42", u"AB"},
      {"C3 A9", u"\u00e9"},
      {"C3 41", u"\u00c3A"},  // a lead byte without continuation stands alone
      {"E2 82 AC", u"\u20ac"},
      {"F0 9F 98 80", u"\xF600"},  // U+1F600 kept to its low 16 bits
      {"80 BF", u"\x80\xbf"},      // lone continuation bytes
      {"FE FF", u"\xfe\xff"},
      {"E2 82", u"\xe2\x82"},                                      // cut short
      {"FD 80 80 80 80 81", std::u16string(1, char16_t(0x0001))},  // six bytes, low 16 bits
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> bytes = kz_test::from_hex(c.hex);
    kz::i32 size = static_cast<kz::i32>(bytes.size());
    kz::i32 needed = kz::utf8_to_wide(bytes.data(), size, nullptr, 0);
    std::vector<kz::wchar> out(static_cast<size_t>(needed) + 4, 0x7777);
    EXPECT_EQ(kz::utf8_to_wide(bytes.data(), size, out.data(), needed), needed) << c.hex;
    EXPECT_EQ(std::u16string(out.data(), static_cast<size_t>(needed) - 1), c.text) << c.hex;
    EXPECT_EQ(out[needed - 1], 0) << c.hex;
    // One slot short: 0, and the last slot terminated.
    if (needed > 1) {
      std::fill(out.begin(), out.end(), 0x7777);
      EXPECT_EQ(kz::utf8_to_wide(bytes.data(), size, out.data(), needed - 1), 0) << c.hex;
      EXPECT_EQ(out[needed - 2], 0) << c.hex;
      EXPECT_EQ(out[needed - 1], 0x7777) << c.hex;
    }
  }
}

TEST(AppendText, AppendsOnlyWhatFitsWithTheTerminator) {
  kz::wchar buffer[5] = {u'a', u'b', 0};
  EXPECT_EQ(kz::append_text(buffer, 5, u"cde"), kz::TEXT_NO_ROOM);
  EXPECT_EQ(std::u16string(buffer), u"ab");
  EXPECT_EQ(kz::append_text(buffer, 5, u"cd"), 0);
  EXPECT_EQ(std::u16string(buffer), u"abcd");
  EXPECT_EQ(kz::append_text(buffer, 5, u""), 0);
  // A buffer without terminator inside its capacity takes nothing.
  kz::wchar full[2] = {u'x', u'y'};
  EXPECT_EQ(kz::append_text(full, 2, u""), kz::TEXT_NO_ROOM);
}

class OidTextTest : public kz_test::HostTest {};

TEST_F(OidTextTest, DottedText) {
  struct Case {
    const char* hex;
    const char* text;  // null: refused
  };
  const Case cases[] = {
      {"2A 86 48 86 F7 0D 01 01 0B", "1.2.840.113549.1.1.11"},
      {"2B 0E 03 02 1D", "1.3.14.3.2.29"},
      {"55 1D 23", "2.5.29.35"},
      {"78", "2.40"},
      {"00", "0.0"},
      {"27", "0.39"},
      {"28", "1.0"},
      {"09 92 26 89 93 F2 2C 64 01 19", "0.9.2342.19200300.100.1.25"},
      {"2A 8F FF FF FF 7F", "1.2.4294967295"},  // the largest arc
      {"88 37 03", "2.999.3"},                  // a first arc of two groups
      {"2A 90 80 80 80 00", nullptr},           // above 32 bits
      {"2A 80 01", nullptr},                    // non-minimal arc
      {"2A 86 48 86", nullptr},                 // ends inside an arc
      {"", nullptr},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> bytes = kz_test::from_hex(c.hex);
    bytes.insert(bytes.begin(), {0x06, static_cast<unsigned char>(bytes.size())});
    kz::ByteView view;
    ASSERT_TRUE(view.set_bytes(bytes.data(), static_cast<kz::i32>(bytes.size())));
    kz::SharedRef<kz::Asn1Node> node = kz::parse_asn1(view, true);
    ASSERT_TRUE(node) << c.hex;

    kz::i32 count = -1;
    EXPECT_EQ(kz::oid_to_wide_text(*node, nullptr, &count), c.text != nullptr) << c.hex;
    if (!c.text) continue;
    EXPECT_EQ(count, static_cast<kz::i32>(strlen(c.text)));

    std::vector<kz::wchar> wide(static_cast<size_t>(count) + 1);
    kz::i32 capacity = count + 1;
    ASSERT_TRUE(kz::oid_to_wide_text(*node, wide.data(), &capacity));
    EXPECT_EQ(std::u16string(wide.data()), std::u16string(c.text, c.text + count));
    capacity = count;  // no room for the terminator
    EXPECT_FALSE(kz::oid_to_wide_text(*node, wide.data(), &capacity));

    // The narrow writing form into a buffer exactly big enough, and one short.
    std::vector<char> narrow(static_cast<size_t>(count) + 1);
    kz::i32 length = 0;
    EXPECT_TRUE(kz::oid_content_to_text(node->content.data(), node->content.length(), narrow.data(),
                                        count + 1, &length));
    EXPECT_STREQ(narrow.data(), c.text);
    EXPECT_FALSE(kz::oid_content_to_text(node->content.data(), node->content.length(),
                                         narrow.data(), count, &length));
  }
}

}  // namespace
}  // namespace kz_test
