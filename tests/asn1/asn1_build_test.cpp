/*
 * Checks how ASN.1 nodes are built, copied, compared and encoded, mostly against DER bytes written
 * out in hex. Much of it turns on the cached encoding: append_child marks a node stale, and
 * get_encoding rebuilds a stale node on demand. The last two tests make allocations fail, to show
 * that a changed node does not give out its old bytes and that a failed copy leaves its
 * destination alone.
 */
#include <string>
#include <vector>

#include "asn1/asn1_node.h"
#include "tests/asn1/asn1_test_util.h"
#include "tests/support/allocation_failures.h"
#include "tests/support/host_test.h"

namespace kz_test {
namespace {

using kz::Asn1Node;
using kz::SharedRef;

class Asn1Build : public kz_test::HostTest {};

TEST_F(Asn1Build, DigestInfoFromParts) {
  // SEQUENCE { SEQUENCE { OID sha256, NULL }, OCTET STRING digest }: the
  // DigestInfo prefix of RFC 8017, section 9.2, note 1.
  SharedRef<Asn1Node> oid = parse_hex("06 09 60 86 48 01 65 03 04 02 01");
  ASSERT_TRUE(oid);
  Asn1Node algorithm, null, outer, digest;
  ASSERT_TRUE(kz::make_node(kz::ASN1_SEQUENCE, algorithm));
  ASSERT_TRUE(kz::make_node(kz::ASN1_NULL, null));
  EXPECT_EQ(to_hex(kz::get_encoding(null)), "0500");
  EXPECT_EQ(to_hex(kz::get_encoding(algorithm)), "3000");
  ASSERT_TRUE(kz::append_child(algorithm, *oid));
  ASSERT_TRUE(kz::append_child(algorithm, null));
  EXPECT_TRUE(algorithm.has(kz::ASN1_STALE));
  // The OID node's 11 octets and the NULL's 2 give the length 13, 0x0d.
  EXPECT_EQ(to_hex(kz::get_encoding(algorithm)), "300d06096086480165030402010500");
  EXPECT_FALSE(algorithm.has(kz::ASN1_STALE));

  std::vector<uint8_t> hash(32);
  for (int i = 0; i < 32; ++i) hash[i] = static_cast<uint8_t>(0xA0 + i);
  ASSERT_TRUE(kz::make_octet_string(view_of(hash), digest));
  ASSERT_TRUE(kz::make_node(kz::ASN1_SEQUENCE, outer));
  ASSERT_TRUE(kz::append_child(outer, algorithm));
  ASSERT_TRUE(kz::append_child(outer, digest));
  // The algorithm's 15 octets and the digest's 34 make 49 (0x31), and the outer header's two bring
  // 51.
  EXPECT_EQ(kz::encoded_size(outer, true), 51);
  EXPECT_EQ(to_hex(kz::get_encoding(outer)),
            "3031300d060960864801650304020105000420" + to_hex(hash.data(), 32));
}

// The lengths sit on both sides of each step in DER's length field: up to 127 it is one octet,
// beyond that 0x81, 0x82 or 0x83 followed by one, two or three octets of length.
TEST_F(Asn1Build, OctetStringHeaders) {
  struct Case {
    int32_t length;
    const char* header;
  } cases[] = {{0, "0400"},       {127, "047f"},       {128, "048180"},      {255, "0481ff"},
               {256, "04820100"}, {65535, "0482ffff"}, {65536, "0483010000"}};
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes(c.length, 0x5A);
    Asn1Node node;
    ASSERT_TRUE(kz::make_octet_string(bytes.data(), c.length, node)) << c.length;
    std::string header = c.header;
    EXPECT_EQ(to_hex(node.encoding).substr(0, header.size()), header);
    EXPECT_EQ(node.encoding.length(), static_cast<int32_t>(header.size() / 2) + c.length);
    // The content is a view into the buffer of the encoding, so the node holds its bytes once.
    EXPECT_EQ(node.content.buffer().get(), node.encoding.buffer().get());
    EXPECT_EQ(node.content.length(), c.length);
    // Comparing the whole flags word also shows that a newly made node is not stale.
    EXPECT_EQ(node.flags, kz::ASN1_CHILDREN_PARSED);
    SharedRef<Asn1Node> reparsed = kz::parse_asn1(node.encoding, true);
    ASSERT_TRUE(reparsed);
    EXPECT_TRUE(kz::views_equal(reparsed->content, node.content));
  }
  Asn1Node node;
  // A null pointer is refused for a length above zero, and a negative length even with a valid
  // pointer.
  EXPECT_FALSE(kz::make_octet_string(nullptr, 3, node));
  EXPECT_FALSE(kz::make_octet_string("x", -1, node));
}

TEST_F(Asn1Build, NodesEqual) {
  SharedRef<Asn1Node> a = parse_hex("30 06 02 01 05 02 01 06");
  SharedRef<Asn1Node> b = parse_hex("30 06 02 01 05 02 01 06");
  SharedRef<Asn1Node> c = parse_hex("30 06 02 01 05 02 01 07");
  ASSERT_TRUE(a && b && c);
  Asn1Node empty1, empty2;
  EXPECT_TRUE(kz::nodes_equal(*a, *b));
  EXPECT_TRUE(kz::nodes_equal(*a, *a));
  EXPECT_FALSE(kz::nodes_equal(*a, *c));
  EXPECT_FALSE(kz::nodes_equal(*a->child(0), *a->child(1)));
  // Equal although their parents differ: a node is compared by its own encoding, not by where it
  // sits.
  EXPECT_TRUE(kz::nodes_equal(*a->child(0), *c->child(0)));
  EXPECT_FALSE(kz::nodes_equal(empty1, empty2)) << "empty encodings are never equal";
  EXPECT_FALSE(kz::nodes_equal(empty1, *a));

  Asn1Node built;  // the same value built by hand compares equal
  ASSERT_TRUE(kz::make_node(kz::ASN1_SEQUENCE, built));
  ASSERT_TRUE(kz::append_child(built, *b->child(0)));
  ASSERT_TRUE(kz::append_child(built, *b->child(1)));
  // The appends left built stale, so the comparison has to encode it first.
  EXPECT_TRUE(kz::nodes_equal(built, *a));
}

TEST_F(Asn1Build, CopiesShareBytesAndMayComeFromTheirOwnSubtree) {
  SharedRef<Asn1Node> root = parse_hex("30 0A 30 05 02 01 05 04 00 02 01 06");
  ASSERT_TRUE(root);
  // Copying a node onto itself is reported as a failure, not as a copy with nothing to do.
  EXPECT_FALSE(kz::copy_node(*root, *root));

  Asn1Node copy;
  ASSERT_TRUE(kz::copy_node(copy, *root));
  EXPECT_EQ(describe(copy), describe(*root));
  EXPECT_EQ(copy.child(0)->child(1)->content.buffer().get(), root->encoding.buffer().get())
      << "bytes are shared, never copied";

  // A node replaced by a copy of its own grandchild: the source lives in the
  // subtree being replaced.
  ASSERT_TRUE(kz::copy_node(*root, *root->child(0)->child(0)));
  EXPECT_EQ(describe(*root), "02:05");
  EXPECT_EQ(to_hex(kz::get_encoding(*root)), "020105");

  // Moving a descendant into its ancestor takes it out before the old subtree goes.
  SharedRef<Asn1Node> other = parse_hex("30 07 30 05 04 03 61 62 63");
  ASSERT_TRUE(other);
  *other = static_cast<Asn1Node&&>(*other->child(0));
  // The outer SEQUENCE is gone, and the inner one has taken its place with its string still
  // attached.
  EXPECT_EQ(describe(*other), "30[04:616263]");

  // A node given a copy of its own child: the list grows under the source.
  Asn1Node* first = copy.child(0);
  // The pointer leads into the list that grows here, so it is not used again. The next append
  // looks its source up afresh, child 2 being the copy just added.
  ASSERT_TRUE(kz::append_child(copy, *first));
  ASSERT_TRUE(kz::append_child(copy, *copy.child(2)));
  EXPECT_EQ(describe(copy), "30[30[02:05,04:],02:06,30[02:05,04:],30[02:05,04:]]");
  // The four children take 7 + 3 + 7 + 7 = 24 octets, hence the length 0x18.
  EXPECT_EQ(to_hex(kz::get_encoding(copy)),
            "3018"
            "300502010504000201"
            "06"
            "3005020105"
            "0400"
            "30050201050400");
}

TEST_F(Asn1Build, OnlyTheChangedNodeIsRebuilt) {
  SharedRef<Asn1Node> root = parse_hex("30 05 30 03 02 01 05");
  ASSERT_TRUE(root);
  Asn1Node extra;
  ASSERT_TRUE(kz::make_node(kz::ASN1_NULL, extra));
  // This marks only the child as stale; nothing passes the change up to the root.
  ASSERT_TRUE(kz::append_child(*root->child(0), extra));
  EXPECT_EQ(to_hex(kz::get_encoding(*root)),
            "3005300302010"
            "5")
      << "the parent keeps its cached encoding";
  // Marked by hand, the root takes in its child, which grew from 5 octets to 7: the outer length
  // goes from 05 to 07 and the inner from 03 to 05.
  root->flags |= kz::ASN1_STALE;
  EXPECT_EQ(to_hex(kz::get_encoding(*root)), "300730050201050500");
}

TEST_F(Asn1Build, FailedRebuildGivesNoEncodingAndRetries) {
  SharedRef<Asn1Node> root = parse_hex("30 03 02 01 05");
  ASSERT_TRUE(root);
  Asn1Node extra;
  ASSERT_TRUE(kz::make_node(kz::ASN1_NULL, extra));
  ASSERT_TRUE(kz::append_child(*root, extra));
  // Makes the next allocation fail, which is one the rebuild needs.
  sim::fail_allocation(1);
  EXPECT_TRUE(kz::get_encoding(*root).empty()) << "never the old bytes for a changed node";
  // The flag has to survive the failure, or a later call would take the old bytes for current
  // ones.
  EXPECT_TRUE(root->has(kz::ASN1_STALE));
  Asn1Node same_value;
  ASSERT_TRUE(kz::copy_node(same_value, *root));  // stale as well
  // The first comparison runs into the failure and the second does not, so the same two nodes are
  // unequal and then equal, with no change to either value in between.
  sim::fail_allocation(1);
  EXPECT_FALSE(kz::nodes_equal(*root, same_value)) << "a node whose rebuild failed equals nothing";
  EXPECT_TRUE(kz::nodes_equal(*root, same_value));
  EXPECT_EQ(to_hex(kz::get_encoding(*root)), "30050201050500");

  Asn1Node fresh;
  kz::ByteBuffer out;
  EXPECT_FALSE(kz::encode_node(fresh, out)) << "a node without any encoding";
}

TEST_F(Asn1Build, FailedCopyLeavesTheDestinationAsItWas) {
  SharedRef<Asn1Node> root = parse_hex("30 08 30 03 02 01 05 02 01 06");
  ASSERT_TRUE(root);
  Asn1Node dst;
  ASSERT_TRUE(kz::make_node(kz::ASN1_NULL, dst));
  // Each round fails a later allocation of the copy, until one round gets through. Before that,
  // dst has to stay the NULL it was: encoding 0500 and no children.
  kz_test::AllocationFailures failing(100);
  while (failing.next()) {
    if (failing.run([&] { return kz::copy_node(dst, *root); })) continue;
    EXPECT_EQ(to_hex(dst.encoding), "0500") << failing.nth();
    EXPECT_EQ(dst.child_count(), 0) << failing.nth();
  }
  // The root and its first child each hold a children list, hence at least two failures.
  EXPECT_GT(failing.failures(), 1u) << "each children list is an allocation that can fail";
  // The round that succeeded left the full copy in dst, in place of the NULL.
  EXPECT_EQ(describe(dst), "30[30[02:05],02:06]");
}

}  // namespace
}  // namespace kz_test
