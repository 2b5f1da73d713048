// The typed readers at their edges: missing nodes, wrong tags, empty and
// overlong contents. A reader that fails must leave its output as it was.

#include <cstdio>
#include <string>

#include "asn1/asn1_read.h"
#include "tests/asn1/asn1_test_util.h"
#include "tests/support/host_test.h"

namespace {

using kz::Asn1Node;
using kz_test::parse_hex;
using kz_test::to_hex;

class Asn1Read : public kz_test::HostTest {};

// Each reader's answer as text: "fail", or the value read. A failure that
// changed the output reads "fail, output changed".
using Reader = std::string (*)(const Asn1Node* node);

// Needs the value the output had before the call, since a reader's false return does not show
// whether it wrote anything.
template <class T>
std::string failed(const T& out, const T& before) {
  return out == before ? "fail" : "fail, output changed";
}

// Prints hex without leading zeros, so 07 reads "7" and 01 02 reads "102"; expected values in the
// table must be written the same way.
std::string number(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// The start value 5A is not the content of any row for this reader, so an output changed on
// failure cannot pass for an untouched one.
std::string first_octet(const Asn1Node* node) {
  kz::u8 out = 0x5A;
  return kz::read_first_octet(node, out) ? number(out) : failed<kz::u8>(out, 0x5A);
}

std::string integer_octet(const Asn1Node* node) {
  kz::u8 out = 0x5A;
  return kz::read_integer_octet(node, out) ? number(out) : failed<kz::u8>(out, 0x5A);
}

std::string small_unsigned(const Asn1Node* node) {
  kz::u32 out = 0x5A5A;
  return kz::read_small_unsigned(node, out) ? number(out) : failed<kz::u32>(out, 0x5A5A);
}

// Read from both starting values, so that no answer can be a leftover.
std::string boolean(const Asn1Node* node) {
  // The verdicts must agree first, then on failure both variables must still hold their different
  // start values, and on success they must have become equal. A reader that returned true without
  // writing would leave them different.
  bool from_true = true, from_false = false;
  const bool read = kz::read_boolean(node, from_true);
  if (read != kz::read_boolean(node, from_false)) return "unstable";
  if (!read) return from_true && !from_false ? "fail" : "fail, output changed";
  if (from_true != from_false) return "output not written";
  return from_true ? "true" : "false";
}

// The view starts without a buffer, so having one after a failure means the reader wrote to it.
// Success with no bits, as for "03 01 00", prints "bits " with its trailing space.
std::string bits(const Asn1Node* node) {
  kz::ByteView out;
  if (!kz::read_bit_string_bits(node, out))
    return out.has_buffer() ? "fail, output changed" : "fail";
  return "bits " + to_hex(out);
}

// with_tag returns the node itself on a match and null otherwise. For a missing node both sides of
// the comparison are null, so the extra test of node keeps that from counting as a match.
std::string sequence_of_two(const Asn1Node* node) {
  return kz::with_tag(node, kz::ASN1_SEQUENCE, 2) == node && node ? "match" : "fail";
}

std::string sequence(const Asn1Node* node) {
  return kz::with_tag(node, kz::ASN1_SEQUENCE) == node && node ? "match" : "fail";
}

struct ReadCase {
  const char* what;
  const char* input;  // "" for a missing node
  Reader reader;
  const char* expected;
};

// Rows marked "tag not examined" pin that a reader leaves the identifier to its caller. In the row
// "02 05 01 00 00 00 07" the leading 01 lies above the low 32 bits, so the answer is 7 and not a
// failure.
const ReadCase kReadCases[] = {
    {"first octet: missing node", "", first_octet, "fail"},
    {"first octet: empty content", "02 00", first_octet, "fail"},
    {"first octet: tag not examined", "04 02 07 08", first_octet, "7"},
    {"first octet: read unsigned", "02 01 FF", first_octet, "ff"},

    {"integer octet: missing node", "", integer_octet, "fail"},
    {"integer octet: not an INTEGER", "04 01 02", integer_octet, "fail"},
    {"integer octet: empty INTEGER", "02 00", integer_octet, "fail"},
    {"integer octet: only the first octet", "02 02 01 02", integer_octet, "1"},

    {"small unsigned: missing node", "", small_unsigned, "fail"},
    {"small unsigned: not an INTEGER", "0A 01 05", small_unsigned, "fail"},
    {"small unsigned: empty INTEGER reads 0", "02 00", small_unsigned, "0"},
    {"small unsigned: big-endian", "02 02 01 02", small_unsigned, "102"},
    {"small unsigned: 32 bits", "02 04 FF FF FF FF", small_unsigned, "ffffffff"},
    {"small unsigned: low 32 bits of a longer one", "02 05 01 00 00 00 07", small_unsigned, "7"},

    {"boolean: missing node", "", boolean, "fail"},
    {"boolean: FF is true", "01 01 FF", boolean, "true"},
    {"boolean: any other octet is false", "01 01 01", boolean, "false"},
    {"boolean: only the first octet counts", "01 02 FF 00", boolean, "true"},
    {"boolean: empty content", "01 00", boolean, "fail"},
    {"boolean: not a BOOLEAN", "02 01 FF", boolean, "fail"},

    {"bits: missing node", "", bits, "fail"},
    {"bits: no unused-bits octet", "03 00", bits, "fail"},
    {"bits: only the unused-bits octet", "03 01 00", bits, "bits "},
    {"bits: behind the unused-bits octet", "03 03 00 AB CD", bits, "bits abcd"},
    {"bits: tag not examined", "04 02 00 AB", bits, "bits ab"},

    {"tag: missing node", "", sequence, "fail"},
    {"tag: other identifier", "31 00", sequence, "fail"},
    {"tag: empty SEQUENCE", "30 00", sequence, "match"},
    {"children: one too few", "30 03 02 01 05", sequence_of_two, "fail"},
    {"children: exactly enough", "30 06 02 01 05 02 01 06", sequence_of_two, "match"},
    {"children: tag still checked", "31 06 02 01 05 02 01 06", sequence_of_two, "fail"},
};

TEST_F(Asn1Read, ReaderTable) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.what);
    kz::SharedRef<Asn1Node> node;
    // Parsing an empty input fails, so "" is free to stand for a missing node: the reader is then
    // called with null.
    if (*c.input) {
      node = parse_hex(c.input);
      ASSERT_TRUE(node);
    }
    EXPECT_EQ(c.reader(node.get()), c.expected);
  }
}

TEST_F(Asn1Read, ChildWithTagChecksIndexAndTag) {
  kz::SharedRef<Asn1Node> root = parse_hex("30 06 02 01 05 04 01 06");
  ASSERT_TRUE(root);
  EXPECT_EQ(kz::child_with_tag(*root, 0, kz::ASN1_INTEGER), root->child(0));
  EXPECT_EQ(kz::child_with_tag(*root, 1, kz::ASN1_OCTET_STRING), root->child(1));
  // The index exists but holds an OCTET STRING. The caller gets the same null as for an index out
  // of range and cannot tell the two apart.
  EXPECT_EQ(kz::child_with_tag(*root, 1, kz::ASN1_INTEGER), nullptr);
  EXPECT_EQ(kz::child_with_tag(*root, 2, kz::ASN1_INTEGER), nullptr);
  EXPECT_EQ(kz::child_with_tag(*root, -1, kz::ASN1_INTEGER), nullptr);
}

// An indefinite list's end-of-contents marker is no element of it; in a
// definite list a 00 00 pair is an element like any other.
TEST_F(Asn1Read, ElementCountLeavesOutTheEndOfContents) {
  // The indefinite "30 80 02 01 05 02 01 06 00 00" has three child nodes but counts 2, so
  // element_count and child_count differ there. The definite "30 05 02 01 05 00 00" has two nodes
  // and counts both.
  const struct {
    const char* input;
    int count;
  } cases[] = {
      {"30 00", 0},       {"30 06 02 01 05 02 01 06", 2}, {"30 80 02 01 05 02 01 06 00 00", 2},
      {"30 80 00 00", 0}, {"30 05 02 01 05 00 00", 2},
  };
  for (const auto& c : cases) {
    kz::SharedRef<Asn1Node> node = parse_hex(c.input);
    ASSERT_TRUE(node) << c.input;
    EXPECT_EQ(kz::element_count(*node), c.count) << c.input;
  }
}

// The bits are a window on the node's content, not a copy.
TEST_F(Asn1Read, BitsShareTheContent) {
  kz::SharedRef<Asn1Node> node = parse_hex("03 03 00 AB CD");
  ASSERT_TRUE(node);
  kz::ByteView out;
  ASSERT_TRUE(kz::read_bit_string_bits(node.get(), out));
  EXPECT_EQ(out.buffer().get(), node->content.buffer().get());
  // The content starts with the unused-bits octet 00, so the bits begin one octet further on, at
  // AB.
  EXPECT_EQ(out.offset(), node->content.offset() + 1);
}

}  // namespace
