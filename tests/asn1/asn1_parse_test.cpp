/*
 * Feeds hand-written hex, generated nestings and certificate files to kz::parse_asn1 and checks
 * which inputs give a tree, what that tree holds and which bytes it encodes back to. The usual
 * path is parse_hex, then describe for the shape, then rebuilt_hex for the encoding. rebuilt_hex
 * has to come last, because it marks the tree stale and replaces the parsed encodings with rebuilt
 * ones. Further tests pin the depth and element limits on both sides, the delayed parsing of
 * children, and the release of memory when an allocation fails.
 */
#include <string>
#include <vector>

#include "asn1/asn1_node.h"
#include "tests/asn1/asn1_test_util.h"
#include "tests/support/allocation_failures.h"
#include "tests/support/files.h"
#include "tests/support/host_test.h"

namespace kz_test {
namespace {

using kz::Asn1Node;
using kz::SharedRef;

class Asn1Parse : public kz_test::HostTest {};

// Re-encodes every node from its children or content.
std::string rebuilt_hex(Asn1Node& root) {
  // Without the stale flags get_encoding could hand back the bytes kept from the parse, and
  // comparing them with the input would prove nothing about the encoder.
  kz_test::mark_stale(root);
  return to_hex(kz::get_encoding(root));
}

// One row of the table. The rebuilt column is needed where a rebuild does not give the input back:
// lengths come out minimal and octets outside the tree are lost, so "04 81 03 41 42 43" becomes
// 0403414243 and trailing FF FF disappears.
struct DerCase {
  const char* what;
  const char* input;
  const char* tree;     // null: the parse fails
  const char* rebuilt;  // the encoding rebuilt from the tree; null: same as input
};

// clang-format off
const DerCase kDerCases[] = {
    {"short length", "30 03 02 01 05", "30[02:05]", nullptr},
    {"empty constructed", "30 00", "30[]", nullptr},
    {"long form, minimal",
     "04 81 80" "00000000000000000000000000000000" "00000000000000000000000000000000"
     "00000000000000000000000000000000" "00000000000000000000000000000000"
     "00000000000000000000000000000000" "00000000000000000000000000000000"
     "00000000000000000000000000000000" "00000000000000000000000000000000",
     "04:" "00000000000000000000000000000000" "00000000000000000000000000000000"
     "00000000000000000000000000000000" "00000000000000000000000000000000"
     "00000000000000000000000000000000" "00000000000000000000000000000000"
     "00000000000000000000000000000000" "00000000000000000000000000000000", nullptr},
    {"long form, not minimal", "04 81 03 41 42 43", "04:414243", "0403414243"},
    {"long form with four octets", "04 84 00 00 00 01 41", "04:41", "040141"},
    {"long form in a list, not minimal", "30 05 04 81 02 41 42", "30[04:4142]", "30040402" "4142"},
    {"five length octets", "04 85 00 00 00 00 01 41", nullptr, nullptr},
    {"five length octets in a list", "30 08 04 85 00 00 00 00 01 41", nullptr, nullptr},
    {"length with its top bit set", "04 84 80 00 00 00", nullptr, nullptr},
    {"top bit set in a list", "30 06 04 84 80 00 00 00", nullptr, nullptr},
    {"length near 2^31 in a list", "30 06 04 84 7F FF FF FF", nullptr, nullptr},
    {"length near 2^31 in an indefinite list", "30 80 04 84 7F FF FF FF 00 00", nullptr, nullptr},
    {"length near 2^31 at the root", "04 84 7F FF FF FF 00", nullptr, nullptr},
    {"length octets missing at the root", "04 82 00", nullptr, nullptr},
    {"length octets missing in a list", "30 03 04 82 00", nullptr, nullptr},
    {"content past the input", "04 05 41 42", nullptr, nullptr},
    {"child past its parent", "30 04 02 03 01 02 03", nullptr, nullptr},
    {"child header cut after its identifier", "30 03 02 01 05 04", "30[02:05]", "3003020105"},
    {"input of one octet", "30", nullptr, nullptr},
    {"no input", "", nullptr, nullptr},
    {"one-octet content has no children", "30 01 05", "30[]", nullptr},
    {"single trailing octet in a list is ignored", "30 04 02 01 05 07", "30[02:05]", "3003020105"},
    {"trailing bytes after the root", "30 03 02 01 05 FF FF", "30[02:05]", "3003020105"},
    {"end-of-contents ends a definite list", "30 06 02 01 05 00 00 07", "30[02:05,00:]",
     "3005020105" "0000"},
    {"indefinite root", "30 80 02 01 05 00 00", "30*[02:05,00:]", nullptr},
    {"indefinite root, trailing bytes", "30 80 02 01 05 00 00 FF", "30*[02:05,00:]",
     "3080020105" "0000"},
    {"indefinite root without end-of-contents", "30 80 02 01 05", "30*[02:05]", nullptr},
    {"indefinite root, empty", "30 80", "30*[]", nullptr},
    {"indefinite inside definite", "30 0A 30 80 02 01 05 00 00 02 01 06",
     "30[30*[02:05,00:],02:06]", nullptr},
    {"indefinite inside indefinite", "A0 80 30 80 02 01 01 00 00 00 00", "a0*[30*[02:01,00:],00:]",
     nullptr},
    {"definite inside indefinite", "30 80 31 03 02 01 07 00 00", "30*[31[02:07],00:]", nullptr},
    {"indefinite child running past its parent", "30 04 30 80 02 01 05 00 00", nullptr, nullptr},
    {"end-of-contents with content ends behind it", "30 80 00 02 AA BB 02 01 05", "30*[00:aabb]",
     "30800000"},
    {"identifier 1F is a single octet", "1F 02 41 42", "1f:4142", nullptr},
    {"context-specific constructed", "A0 03 02 01 05", "a0[02:05]", nullptr},
};
// clang-format on

TEST_F(Asn1Parse, DerTable) {
  for (const auto& c : kDerCases) {
    SCOPED_TRACE(c.what);
    SharedRef<Asn1Node> root = parse_hex(c.input);
    // A refused input has no tree to look at, so the row ends here; going on would dereference a
    // null root.
    if (!c.tree) {
      EXPECT_FALSE(root);
      continue;
    }
    ASSERT_TRUE(root);
    EXPECT_EQ(describe(*root), c.tree);
    // The root keeps trailing bytes in its encoding: for "30 03 02 01 05 FF FF" all seven octets
    // are expected here, while the rebuild below yields five. The table text goes through from_hex
    // and to_hex so that its spaces and capitals do not matter.
    EXPECT_EQ(to_hex(root->encoding), to_hex(view_of(from_hex(c.input))))
        << "a root's encoding is its whole input";
    EXPECT_FALSE(root->has(kz::ASN1_STALE));
    // describe relies on this flag to print "30[]" for a constructed node without children;
    // without it the node would print as ":" and its content.
    if (root->constructed()) EXPECT_TRUE(root->has(kz::ASN1_CHILDREN_PARSED));
    std::string expected = to_hex(view_of(from_hex(c.rebuilt ? c.rebuilt : c.input)));
    EXPECT_EQ(rebuilt_hex(*root), expected);
  }
  // Each tree went out of scope at the end of its loop pass, so a block still counted here was
  // leaked by a parse, a refused one included, or by a rebuild.
  EXPECT_EQ(sim::memory_stats().live_blocks, 0u);
}

// The element's own octets: never the input behind a root, always through
// the end-of-contents octets of the indefinite form.
TEST_F(Asn1Parse, ElementViewCoversExactlyTheElement) {
  struct Case {
    const char* what;
    const char* input;
    const char* element;
  };
  const Case cases[] = {
      {"definite root", "30 03 02 01 05", "3003020105"},
      {"definite root, trailing bytes", "30 03 02 01 05 FF FF", "3003020105"},
      {"long form root, trailing bytes", "30 82 00 03 02 01 05 00 00", "30 82 00 03 02 01 05"},
      {"indefinite root", "30 80 02 01 05 00 00", "30800201050000"},
      {"indefinite root, trailing bytes", "30 80 02 01 05 00 00 FF FF", "30800201050000"},
      {"indefinite root without end-of-contents", "30 80 02 01 05", "3080020105"},
      {"indefinite root, nothing behind the header", "30 80", "3080"},
      {"nested indefinite roots", "A0 80 30 80 02 01 01 00 00 00 00 05", "a080308002010100000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedRef<Asn1Node> root = parse_hex(c.input);
    ASSERT_TRUE(root);
    kz::ByteView element;
    ASSERT_TRUE(kz::element_view(*root, element));
    // For "30 80 02 01 05 00 00 FF FF" the element is the first seven octets of nine. Length
    // octets stay as they were read, so the long form 82 00 03 is expected unchanged.
    EXPECT_EQ(to_hex(element), to_hex(view_of(from_hex(c.element))));
    // A child's element is its encoding.
    if (Asn1Node* first = root->child(0)) {
      ASSERT_TRUE(kz::element_view(*first, element));
      EXPECT_EQ(to_hex(element), to_hex(first->encoding));
    }
  }
  // A rebuilt encoding is exact; a node without encoding has no element.
  SharedRef<Asn1Node> root = parse_hex("30 80 02 01 05 00 00 FF");
  ASSERT_TRUE(root);
  // The rebuild drops the trailing FF and leaves the root with an encoding of seven octets, which
  // element_view below must return whole.
  EXPECT_EQ(rebuilt_hex(*root), "30800201050000");
  kz::ByteView element;
  ASSERT_TRUE(kz::element_view(*root, element));
  EXPECT_EQ(to_hex(element), "30800201050000");
  Asn1Node fresh;
  EXPECT_FALSE(kz::element_view(fresh, element));
}

TEST_F(Asn1Parse, ViewsShareTheInputWithoutCopies) {
  kz::ByteView input = view_of(from_hex("30 0A 30 80 02 01 05 00 00 02 01 06"));
  SharedRef<Asn1Node> root = kz::parse_asn1(input, true);
  ASSERT_TRUE(root);
  Asn1Node* indefinite = root->child(0);
  ASSERT_NE(indefinite, nullptr);
  // Comparing buffer pointers, not bytes, is what shows that nothing was copied.
  EXPECT_EQ(indefinite->content.buffer().get(), input.buffer().get());
  // Offsets count from the start of the shared buffer. The outer header takes octets 0 and 1, the
  // indefinite child octets 2 to 8, and the last INTEGER starts at 9, which puts its content at
  // 11.
  EXPECT_EQ(indefinite->encoding.offset(), 2);
  EXPECT_EQ(indefinite->encoding.length(), 7);
  EXPECT_EQ(to_hex(indefinite->content), "0201050000")
      << "an indefinite child's content runs through its end-of-contents";
  EXPECT_EQ(root->child(1)->content.offset(), 11);
  // The root has two children, so 2 is the first index past the end. Both that and a negative
  // index must give null.
  EXPECT_EQ(root->child(2), nullptr);
  EXPECT_EQ(root->child(-1), nullptr);
  EXPECT_FALSE(kz::child_index_valid(*root, 2));
  EXPECT_TRUE(kz::child_index_valid(*root, 1));
  // This drops the test's own hold on the buffer; from here on only the views inside the tree keep
  // it alive.
  input.clear();
  EXPECT_EQ(to_hex(root->child(1)->content), "06") << "the tree keeps the input alive";
}

TEST_F(Asn1Parse, SubViewOfALargerBufferParsesOnlyItsWindow) {
  kz::ByteView whole = view_of(from_hex("FF 30 03 02 01 05 30 01"));
  kz::ByteView window;
  // The window starts at octet 1 and is five octets long, exactly 30 03 02 01 05, with other data
  // on both sides of it.
  ASSERT_TRUE(window.sub_view(whole, 1, 5));
  SharedRef<Asn1Node> root = kz::parse_asn1(window, true);
  ASSERT_TRUE(root);
  EXPECT_EQ(describe(*root), "30[02:05]");
  kz::ByteView cut;
  ASSERT_TRUE(cut.sub_view(whole, 1, 4));  // the SEQUENCE runs past the window
  // The octet 05 that the window lacks still stands right behind it in the buffer, so a bound
  // taken from the buffer instead of the view would let this parse succeed.
  EXPECT_FALSE(kz::parse_asn1(cut, true));
}

TEST_F(Asn1Parse, EveryProperPrefixOfACertificateFails) {
  auto paths = kz_test::root_certificate_paths();
  ASSERT_FALSE(paths.empty());
  std::vector<uint8_t> der = kz_test::read_test_file_bytes(paths.front());
  // Guards the loop below, which would check next to nothing on an empty or tiny file.
  ASSERT_GT(der.size(), 100u);
  for (size_t n = 0; n < der.size(); ++n) {
    // The outer SEQUENCE states its full length, so a cut at any octet leaves content missing. The
    // range starts at n = 0, the empty input.
    std::vector<uint8_t> prefix(der.begin(), der.begin() + n);
    kz::ByteView input = view_of(prefix);
    EXPECT_FALSE(kz::parse_asn1(input, true)) << "prefix of " << n << " octets";
  }
  kz::ByteView input = view_of(der);
  // The uncut file must parse; otherwise the failures above could have some cause other than the
  // cut.
  EXPECT_TRUE(kz::parse_asn1(input, true));
}

TEST_F(Asn1Parse, CertificatesRoundTrip) {
  for (const auto& path : kz_test::root_certificate_paths()) {
    SCOPED_TRACE(path);
    std::vector<uint8_t> der = kz_test::read_test_file_bytes(path);
    kz::ByteView input = view_of(der);
    SharedRef<Asn1Node> root = kz::parse_asn1(input, true);
    ASSERT_TRUE(root);
    ASSERT_GE(root->child_count(), 3) << "tbsCertificate, algorithm, signature";
    EXPECT_EQ(root->child(0)->identifier, kz::ASN1_SEQUENCE);
    EXPECT_GT(kz_test::tree_depth(*root), 4);

    kz::ByteBuffer out;
    // This has to run before rebuilt_hex, which replaces the parsed encodings; afterwards both
    // checks would look at rebuilt bytes.
    ASSERT_TRUE(kz::encode_node(*root, out));  // not stale: the cached bytes
    EXPECT_EQ(to_hex(out.data(), out.size()), to_hex(input));
    // Holds only because the files use minimal lengths, as DER demands; the encoder would shorten
    // any other.
    EXPECT_EQ(rebuilt_hex(*root), to_hex(input)) << "rebuilt node by node";
  }
}

// The row with 200 alternating levels holds 100 of each form. A parser that counted definite and
// indefinite levels apart would accept it, so the row proves that both share one limit.
TEST_F(Asn1Parse, DepthLimitCountsEveryLevel) {
  struct Case {
    const char* what;
    int levels;
    int pattern;  // 0 definite, 1 indefinite, 2 alternating from definite, 3 from indefinite
    bool ok;
  } cases[] = {
      {"definite 100", 100, 0, true},
      {"definite 101", 101, 0, false},
      {"indefinite 100", 100, 1, true},
      {"indefinite 101", 101, 1, false},
      {"alternating 100", 100, 2, true},
      {"alternating 101", 101, 2, false},
      {"alternating 100 from indefinite", 100, 3, true},
      {"alternating 101 from indefinite", 101, 3, false},
      {"alternating 200", 200, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<bool> kinds;
    // kinds[0] is the outermost level. With 100 levels, pattern 2 makes level 99, the innermost,
    // indefinite, so the tree is 101 deep with its end-of-contents node; pattern 3 makes it
    // definite and the depth stays 100. The marker itself does not count against the limit.
    for (int i = 0; i < c.levels; ++i)
      kinds.push_back(c.pattern == 1 || (c.pattern == 2 && i % 2) ||
                      (c.pattern == 3 && i % 2 == 0));
    kz::ByteView input = view_of(kz_test::nested_sequences(kinds));
    SharedRef<Asn1Node> root = kz::parse_asn1(input, true);
    EXPECT_EQ(static_cast<bool>(root), c.ok);
    if (root) {
      // An innermost indefinite SEQUENCE holds its end-of-contents one level down.
      EXPECT_EQ(kz_test::tree_depth(*root), c.levels + (kinds.back() ? 1 : 0));
      EXPECT_EQ(rebuilt_hex(*root), to_hex(input));
    }
  }
}

// Elements are counted at every depth together: a flat list and a wide tree
// of exactly the bound parse, one element more does not, in either length form.
TEST_F(Asn1Parse, ElementLimitCountsEveryElement) {
  const int limit = kz::ASN1_MAX_ELEMENTS;
  // A SEQUENCE around `content`: definite (4 length octets) or indefinite.
  auto sequence = [](std::vector<unsigned char> content, bool indefinite) {
    const std::size_t n = content.size();
    std::vector<unsigned char> out = {0x30, 0x80};
    // The four length octets are fixed, whatever the size, so the header does not change with the
    // element count: six octets of content give 30 84 00 00 00 06.
    if (!indefinite)
      out = {0x30, 0x84, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    out.insert(out.end(), content.begin(), content.end());
    if (indefinite) out.insert(out.end(), {0x00, 0x00});
    return out;
  };
  // n NULLs in one list; or groups of 3 elements (a SEQUENCE of two NULLs).
  auto flat = [&](int n, bool indefinite) {
    std::vector<unsigned char> content;
    for (int i = 0; i < n; ++i) content.insert(content.end(), {0x05, 0x00});
    return sequence(content, indefinite);
  };
  // Each group is 30 04 05 00 05 00, which adds three elements on two levels. A counter restarted
  // for every list would see only the groups or only two NULLs at a time.
  auto wide = [&](int groups) {
    std::vector<unsigned char> content;
    for (int i = 0; i < groups; ++i)
      content.insert(content.end(), {0x30, 0x04, 0x05, 0x00, 0x05, 0x00});
    return sequence(content, false);
  };
  // The root itself is not counted: exactly limit NULLs below it are accepted and one more is
  // refused.
  EXPECT_TRUE(kz::parse_asn1(view_of(flat(limit, false)), true));
  EXPECT_FALSE(kz::parse_asn1(view_of(flat(limit + 1, false)), true));
  // The indefinite root's list holds its end-of-contents marker too.
  EXPECT_TRUE(kz::parse_asn1(view_of(flat(limit - 1, true)), true));
  EXPECT_FALSE(kz::parse_asn1(view_of(flat(limit, true)), true));
  // With a remainder of 1, limit / 3 groups make limit - 1 elements below the root and one more
  // group makes limit + 2, so the two trees lie on either side of the bound. If the limit were 10,
  // that would be 9 and 12. A limit with another remainder needs these counts worked out again.
  static_assert(kz::ASN1_MAX_ELEMENTS % 3 == 1, "the wide tree's count");
  EXPECT_TRUE(kz::parse_asn1(view_of(wide(limit / 3)), true));
  EXPECT_FALSE(kz::parse_asn1(view_of(wide(limit / 3 + 1)), true));
}

TEST_F(Asn1Parse, WithoutExpandAnIndefiniteRootLeavesDefiniteChildrenForLater) {
  // A definite child states its length and can be stepped over unread. The end of an indefinite
  // child is found only by walking its elements up to 00 00, which is why 31 80 is parsed even
  // without expand.
  SharedRef<Asn1Node> root = parse_hex("30 80 30 03 02 01 05 31 80 04 00 00 00 00 00", false);
  ASSERT_TRUE(root);
  Asn1Node* definite = root->child(0);
  EXPECT_EQ(definite->child_count(), 0);
  // The missing flag tells a list not parsed yet from one that is parsed and empty; both have a
  // child count of 0.
  EXPECT_FALSE(definite->has(kz::ASN1_CHILDREN_PARSED));
  EXPECT_EQ(describe(*root->child(1)), "31*[04:,00:]") << "indefinite children are always parsed";
  ASSERT_TRUE(kz::ensure_children(*definite));
  EXPECT_EQ(describe(*definite), "30[02:05]");
  EXPECT_TRUE(kz::ensure_children(*definite));
  EXPECT_EQ(definite->child_count(), 1) << "a second call parses nothing again";

  Asn1Node* primitive = definite->child(0);
  // A primitive node has nothing to parse, yet the call succeeds and sets the flag. That is why
  // describe also asks for constructed() before it prints brackets.
  EXPECT_TRUE(kz::ensure_children(*primitive));
  EXPECT_TRUE(primitive->has(kz::ASN1_CHILDREN_PARSED));

  // The inner list holds 04 05 00, an element that claims five octets where one is left. The outer
  // parse steps over it by its length 03 and ends at the last 00 00.
  SharedRef<Asn1Node> bad = parse_hex("30 80 30 03 04 05 00 00 00", false);
  ASSERT_TRUE(bad) << "the malformed inner list is not looked at yet";
  EXPECT_FALSE(kz::ensure_children(*bad->child(0)));

  // A valid leading element is not kept from a failed attempt, so asking again
  // neither succeeds nor piles up copies of it.
  SharedRef<Asn1Node> tail_bad = parse_hex("30 80 30 05 02 01 05 04 05 00 00", false);
  ASSERT_TRUE(tail_bad);
  Asn1Node* inner = tail_bad->child(0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(kz::ensure_children(*inner));
    EXPECT_EQ(inner->child_count(), 0);
    EXPECT_FALSE(inner->has(kz::ASN1_CHILDREN_PARSED));
  }
}

TEST_F(Asn1Parse, ParseChildrenAppendsAndRefusesBadDepths) {
  SharedRef<Asn1Node> root = parse_hex("30 03 02 01 05");
  ASSERT_TRUE(root);
  kz::ByteView more = view_of(from_hex("02 01 06 30 00"));
  // New children go behind those already there, so a caller that wants a fresh list must start
  // from a node without children.
  ASSERT_TRUE(kz::parse_children(*root, more, 0));
  EXPECT_EQ(describe(*root), "30[02:05,02:06,30[]]");
  EXPECT_FALSE(kz::parse_children(*root, more, kz::ASN1_MAX_DEPTH));  // its SEQUENCE nests deeper
  EXPECT_FALSE(kz::parse_children(*root, more, kz::ASN1_MAX_DEPTH + 1));
  EXPECT_FALSE(kz::parse_children(*root, more, -1));
  // The octet 85 announces five length octets, one more than the parser accepts. Unlike
  // ensure_children, parse_children leaves the valid 02 01 07 in place when it fails, so the
  // caller has to deal with a partly filled node.
  kz::ByteView bad_header = view_of(from_hex("02 01 07 04 85 00"));
  Asn1Node node;
  EXPECT_FALSE(kz::parse_children(node, bad_header, 1));
  EXPECT_EQ(describe(node), "00[02:07]") << "the child with the bad header is removed";
}

TEST_F(Asn1Parse, AllocationFailureAtEveryPointEndsCleanly) {
  std::vector<uint8_t> der =
      kz_test::read_test_file_bytes(kz_test::root_certificate_paths().front());
  kz::ByteView input = view_of(der);
  // The input holds memory of its own, so leaks are measured against the count taken after it was
  // made, not against zero.
  const auto baseline = sim::memory_stats().live_blocks;
  for (kz_test::AllocationFailures failing; failing.next();) {
    // Both trees live inside the lambda and are gone when run returns; only then can the block
    // count be compared with the baseline.
    const bool copied_and_rebuilt = failing.run([&] {
      SharedRef<Asn1Node> root = kz::parse_asn1(input, true);
      if (!root) return false;
      SharedRef<Asn1Node> copy = kz::make_shared<Asn1Node>();
      bool copied = copy && kz::copy_node(*copy, *root);
      kz_test::mark_stale(*root);
      const kz::ByteView& rebuilt = kz::get_encoding(*root);
      // A rebuild that runs out of memory shows as an empty view. Anything else must be the full
      // encoding, never a part of it.
      if (!rebuilt.empty()) EXPECT_EQ(to_hex(rebuilt), to_hex(input)) << failing.nth();
      return copied && !rebuilt.empty();
    });
    EXPECT_EQ(sim::memory_stats().live_blocks, baseline)
        << "leak after failing allocation " << failing.nth();
    // Only a run in which no allocation was made to fail has to succeed; the others are judged by
    // the leak check and the bytes above.
    if (!failing.hit()) EXPECT_TRUE(copied_and_rebuilt);
  }
}

}  // namespace
}  // namespace kz_test
