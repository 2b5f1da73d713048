/*
 * Checks kz::oid_from_text, which turns dotted text into a complete OBJECT IDENTIFIER element: tag
 * 06, one length octet, content. Results are compared with fixture encodings, then with odd
 * spellings, the size limit and failing allocations.
 */
#include <string>

#include "asn1/oid_from_text.h"
#include "tests/asn1/asn1_test_util.h"
#include "tests/support/allocation_failures.h"
#include "tests/support/host_test.h"

namespace kz_test {
namespace {

class OidFromText : public kz_test::HostTest {};

struct OidCase {
  const char* text;
  const char* der;
};

// Encodings produced by OpenSSL (fixtures/make-oid-fixtures).
const OidCase kOpenSslCases[] = {
#include "tests/asn1/fixtures/oid_der.inc"
};

TEST_F(OidFromText, MatchesOpenSsl) {
  for (const auto& c : kOpenSslCases) {
    kz::ByteView out;
    ASSERT_TRUE(kz::oid_from_text(c.text, out)) << c.text;
    EXPECT_EQ(to_hex(out), c.der) << c.text;
    EXPECT_EQ(out.offset(), 0);
    EXPECT_EQ(out.length(), out.buffer()->size()) << "the view covers its whole buffer";
  }
}

// Empty arcs are skipped and an arc ends at its first character that is not a digit, so ".1.2."
// and "1..2." both mean 1.2. The first two arcs share one octet: 1 * 40 + 2 = 42, or 2a.
TEST_F(OidFromText, TextForms) {
  struct Case {
    const char* text;
    const char* der;  // null: fails
  } cases[] = {
      {".1.2.", "06012a"},
      {"1..2.", "06012a"},
      {"1.2..3", "06022a03"},
      {"1.2. 7", "06022a07"},
      {"1.2.+7", "06022a07"},
      {"1.2.7x", "06022a07"},
      {"1.2.abc", "06022a00"},  // an arc without digits reads as 0
      {"1.2.-0", "06022a00"},
      {"1.2.-5", nullptr},  // negative arcs are refused
      {"1", nullptr},
      {"1.", nullptr},
      {"...", nullptr},
      {"", nullptr},
      {"12", nullptr},
      {"1.2.4294967296", nullptr},
      {"1.2.2147483648", nullptr},
      {"1.2.99999999999999999999999", nullptr},  // would overflow 64 bits
      {"256.1", nullptr},
      {"1.256", nullptr},
      {"a.1", nullptr},
      {"1.x", nullptr},
  };
  for (const auto& c : cases) {
    kz::ByteView out;
    EXPECT_EQ(kz::oid_from_text(c.text, out), c.der != nullptr) << c.text;
    if (c.der) EXPECT_EQ(to_hex(out), c.der) << c.text;
  }
}

TEST_F(OidFromText, ContentUpTo125Octets) {
  std::string text = "1.2";
  // "1.2" takes one octet and each ".5" one more: 125 of content, 127 with the header. The next
  // arc makes 126.
  for (int i = 0; i < 124; ++i) text += ".5";
  kz::ByteView out;
  ASSERT_TRUE(kz::oid_from_text(text.c_str(), out));
  EXPECT_EQ(out.length(), 127);
  EXPECT_EQ(out.data()[1], 125);
  text += ".5";
  kz::ByteView refused;
  EXPECT_FALSE(kz::oid_from_text(text.c_str(), refused));
  text = "1.2";
  // 2147483647 has 31 bits, which takes five octets of seven bits each. That makes 126 in all, one
  // too many.
  for (int i = 0; i < 25; ++i) text += ".2147483647";  // 1 + 25 * 5 octets
  EXPECT_FALSE(kz::oid_from_text(text.c_str(), refused));
}

TEST_F(OidFromText, FailureLeavesTheOutputAndNoMemory) {
  kz::ByteView out;
  const uint8_t before[] = {0xAA, 0xBB};
  ASSERT_TRUE(out.set_bytes(before, 2));
  EXPECT_FALSE(kz::oid_from_text(nullptr, out));
  EXPECT_FALSE(kz::oid_from_text("1", out));
  kz_test::AllocationFailures failing;
  while (failing.next()) {
    const bool made = failing.run([&] { return kz::oid_from_text("1.3.14.3.2.26", out); });
    if (!failing.hit()) {
      EXPECT_TRUE(made);
      continue;
    }
    EXPECT_FALSE(made) << failing.nth();
    // The output may be replaced only once the new element is complete.
    EXPECT_EQ(to_hex(out), "aabb");
    EXPECT_EQ(sim::memory_stats().live_blocks, 2u) << "only the view's own buffer";
  }
  EXPECT_GE(failing.failures(), 2u) << "the element's buffer, then its block";
}

}  // namespace
}  // namespace kz_test
