// SignerInfo shapes, and the signed attributes read from them: the encoding
// a signature covers and lookup by type.

#include <string>
#include <vector>

#include "asn1/asn1_node.h"
#include "tests/asn1/asn1_test_util.h"
#include "tests/support/allocation_failures.h"
#include "tests/support/hex.h"
#include "tests/support/host_test.h"
#include "tests/support/oid_text.h"
#include "tests/verify/der_builder.h"
#include "tests/verify/pkcs7_test_util.h"
#include "verify/signed_attributes.h"
#include "verify/signer_info.h"

namespace {

using der::Bytes;
using der::hex;
using kz_test::narrow;
using kz_test::to_hex;
using kz_test::view_of;

// Builds SignerInfos as DER from named pieces, parses them and compares what comes back with fixed
// text. A test joins pieces into a SEQUENCE, wraps that in a SET and gives it to parse(); the
// result is flattened by describe() or read field by field, and the later tests pass it on to
// signed_attributes_encoding() and read_signed_attributes(). The cases vary one base shape of five
// elements: version, signer identifier, digest algorithm, signature algorithm, digest. The
// constants are built from one another at start-up, so each must stand after those it uses.
class SignerInfoTest : public kz_test::HostTest {};

// Pieces of SignerInfos.
const Bytes kVersion1 = hex("02 01 01");
// Goes with kKeyIdentifier as version 1 goes with kIssuerSerial: the same [0] identifier is
// expected to parse in version 3 and to fail in version 1.
const Bytes kVersion3 = hex("02 01 03");
// The lengths nest: 0B counts the 5 bytes of the OID element and the 6 of the string element, 0D
// adds the 2-byte header of that SEQUENCE, 0F the header of the SET. A longer name has to raise
// all three, and the string's own 04.
const Bytes kName = hex("30 0F 31 0D 30 0B 06 03 55 04 03 0C 04 54 65 73 74");  // CN=Test
// The serial's content 10 01 is what describe() prints as serial=1001, without its tag and length
// 02 02.
const Bytes kIssuerSerial = der::seq({kName, hex("02 02 10 01")});
// 80 is the context tag [0] in primitive form, so AB CD is the identifier itself, with no OCTET
// STRING inside.
const Bytes kKeyIdentifier = hex("80 02 AB CD");
const Bytes kSha256 = der::seq({der::OID_SHA256, hex("05 00")});
const Bytes kRsa = der::seq({der::OID_RSA, hex("05 00")});
// Three arbitrary octets, not a real signature: parsing takes the value as it stands, and
// digest=aabbcc shows that it arrived unchanged.
const Bytes kDigest = hex("04 03 AA BB CC");

// Puts exactly one value into the SET, and expects `value` as a whole encoded element with its tag
// and length. Attributes with no value, with two, or with a SEQUENCE for the SET are therefore
// spelled out by hand in ReadSignedAttributes.
Bytes attribute(const Bytes& type, const Bytes& value) {
  return der::seq({type, der::set({value})});
}
const Bytes kContentType = attribute(der::OID_CONTENT_TYPE, der::OID_SPC_INDIRECT_DATA);
const Bytes kMessageDigest = attribute(der::OID_MESSAGE_DIGEST, hex("04 02 01 02"));
// A0 is the constructed tag [0], standing where a SET's tag would; the two attributes inside give
// signed=2.
const Bytes kSignedAttributes = der::constructed(0xA0, {kContentType, kMessageDigest});
const Bytes kUnsignedAttributes = der::constructed(0xA1, {kContentType});

// Takes the SET around the SignerInfos, because parse_signer_info() picks its SignerInfo out of
// that node. Unreadable DER and a refused SignerInfo both come back as a null reference, so a
// mistyped hex string in a case would look just like the refusal it is meant to show.
kz::SharedRef<kz::SignerInfo> parse(const Bytes& set_of_signer_infos) {
  kz::SharedRef<kz::Asn1Node> set = kz::parse_asn1(view_of(set_of_signer_infos), true);
  if (!set) return kz::SharedRef<kz::SignerInfo>();
  return kz::parse_signer_info(*set);
}

// Issuer, serial and key identifier are printed only when present, so an expected text also proves
// the absence of what it doesn't name. The other fields are printed regardless: a digest that was
// not taken shows as "digest=" with nothing behind it.
std::string describe(const kz::SharedRef<kz::SignerInfo>& s) {
  if (!s) return "fail";
  std::string out = "v" + std::to_string(s->version);
  if (s->issuer_text) out += " issuer=" + narrow(s->issuer_text);
  if (!s->serial.empty()) out += " serial=" + to_hex(s->serial);
  if (!s->subject_key_identifier.empty()) out += " key=" + to_hex(s->subject_key_identifier);
  out += " alg=" + kz_test::dotted(s->digest_algorithm);
  out += " signed=" + std::to_string(s->signed_attributes.count());
  out += " digest=" + to_hex(s->encrypted_digest);
  out += " unsigned=" + std::to_string(s->unsigned_attributes.count());
  return out;
}

// An optional [0] at index 3 moves the signature algorithm and the digest back by one, so the
// least number of elements is five without signed attributes and six with them. A wrong type in
// the first three elements fails the parse, while a wrong digest or a wrong last element only
// leaves its field empty.
TEST_F(SignerInfoTest, Shapes) {
  const struct {
    const char* what;
    Bytes signer_info;
    const char* expected;
  } cases[] = {
      {"issuer and serial, signed and unsigned attributes",
       der::seq({kVersion1, kIssuerSerial, kSha256, kSignedAttributes, kRsa, kDigest,
                 kUnsignedAttributes}),
       "v1 issuer=CN=Test serial=1001 alg=2.16.840.1.101.3.4.2.1 signed=2 digest=aabbcc "
       "unsigned=1"},
      {"no signed attributes: five elements suffice",
       der::seq({kVersion1, kIssuerSerial, kSha256, kRsa, kDigest}),
       "v1 issuer=CN=Test serial=1001 alg=2.16.840.1.101.3.4.2.1 signed=0 digest=aabbcc "
       "unsigned=0"},
      {"signed attributes but only five elements",
       der::seq({kVersion1, kIssuerSerial, kSha256, kSignedAttributes, kRsa}), "fail"},
      {"encrypted digest not an OCTET STRING",
       der::seq({kVersion1, kIssuerSerial, kSha256, kRsa, hex("03 02 00 AA")}),
       "v1 issuer=CN=Test serial=1001 alg=2.16.840.1.101.3.4.2.1 signed=0 digest= unsigned=0"},
      {"element after the digest not [1]",
       der::seq({kVersion1, kIssuerSerial, kSha256, kRsa, kDigest, der::set({kContentType})}),
       "v1 issuer=CN=Test serial=1001 alg=2.16.840.1.101.3.4.2.1 signed=0 digest=aabbcc "
       "unsigned=0"},
      {"version 3 with a [0] subject key identifier",
       der::seq({kVersion3, kKeyIdentifier, kSha256, kRsa, kDigest}),
       "v3 key=abcd alg=2.16.840.1.101.3.4.2.1 signed=0 digest=aabbcc unsigned=0"},
      {"[0] subject key identifier in version 1",
       der::seq({kVersion1, kKeyIdentifier, kSha256, kRsa, kDigest}), "fail"},
      {"issuerAndSerialNumber with one element",
       der::seq({kVersion1, der::seq({kName}), kSha256, kRsa, kDigest}), "fail"},
      {"issuerAndSerialNumber whose serial is not an INTEGER",
       der::seq({kVersion1, der::seq({kName, hex("04 02 10 01")}), kSha256, kRsa, kDigest}),
       "fail"},
      {"issuerAndSerialNumber not a SEQUENCE",
       der::seq({kVersion1, der::set({kName, hex("02 02 10 01")}), kSha256, kRsa, kDigest}),
       "fail"},
      {"version not an INTEGER", der::seq({hex("04 01 01"), kIssuerSerial, kSha256, kRsa, kDigest}),
       "fail"},
      {"empty version", der::seq({hex("02 00"), kIssuerSerial, kSha256, kRsa, kDigest}), "fail"},
      {"digestAlgorithm without elements",
       der::seq({kVersion1, kIssuerSerial, hex("30 00"), kRsa, kDigest}), "fail"},
      {"digestAlgorithm OID without content",
       der::seq({kVersion1, kIssuerSerial, hex("30 02 06 00"), kRsa, kDigest}), "fail"},
      {"four elements", der::seq({kVersion1, kIssuerSerial, kSha256, kDigest}), "fail"},
      {"not a SEQUENCE", der::set({kVersion1, kIssuerSerial, kSha256, kRsa, kDigest}), "fail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describe(parse(der::set({c.signer_info}))), c.expected);
  }
  // 31 00 is well-formed DER, so what fails here is the lack of a first element to read.
  EXPECT_EQ(describe(parse(hex("31 00"))), "fail") << "an empty SET";
}

// A third element of IssuerAndSerialNumber is nobody's: it parses, and is
// recorded for verification to refuse.
TEST_F(SignerInfoTest, ElementBehindTheSerialIsRecorded) {
  kz::SharedRef<kz::SignerInfo> s =
      parse(der::set({der::seq({kVersion1, der::seq({kName, hex("02 02 10 01"), hex("04 01 00")}),
                                kSha256, kRsa, kDigest})}));
  ASSERT_TRUE(s);
  // The extra element 04 01 00 does not make the parse fail, so a caller learns of it from this
  // field alone; the serial in front of it is still read.
  EXPECT_EQ(s->stray, kz::StrayElement::IN_SIGNER_IDENTIFIER);
  EXPECT_EQ(to_hex(s->serial), "1001");
  // The same SignerInfo without the extra element, to show that the mark is not set on ordinary
  // input.
  s = parse(der::set({der::seq({kVersion1, kIssuerSerial, kSha256, kRsa, kDigest})}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->stray, kz::StrayElement::NONE);
}

TEST_F(SignerInfoTest, OnlyTheFirstOfTheSetIsRead) {
  // Differs from kIssuerSerial in the serial alone, so 1001 or 2002 tells which SignerInfo was
  // read.
  const Bytes second_serial = der::seq({kName, hex("02 02 20 02")});
  kz::SharedRef<kz::SignerInfo> s =
      parse(der::set({der::seq({kVersion1, kIssuerSerial, kSha256, kRsa, kDigest}),
                      der::seq({kVersion1, second_serial, kSha256, kRsa, kDigest})}));
  ASSERT_TRUE(s);
  EXPECT_EQ(to_hex(s->serial), "1001");
  // The first is read even when the second is malformed.
  EXPECT_TRUE(parse(
      der::set({der::seq({kVersion1, kIssuerSerial, kSha256, kRsa, kDigest}), hex("05 00")})));
}

// The issuer is kept as its whole encoding, the serial as the INTEGER's content.
TEST_F(SignerInfoTest, IssuerEncodingIsTheWholeName) {
  kz::SharedRef<kz::SignerInfo> s =
      parse(der::set({der::seq({kVersion1, kIssuerSerial, kSha256, kRsa, kDigest})}));
  ASSERT_TRUE(s);
  // All 17 bytes of kName, its header 30 0F included, whereas the serial is compared without its
  // header.
  EXPECT_EQ(to_hex(s->issuer_encoding), kz_test::to_hex(kName));
}

// What the signature covers: the element at index 3 with a SET OF
// identifier, in a copy; the parsed input keeps its [0].
TEST_F(SignerInfoTest, SignedAttributesEncodingIsASetOf) {
  // Long enough for the long length form (A0 81 ..).
  const Bytes long_digest =
      attribute(der::OID_MESSAGE_DIGEST, der::element(0x04, Bytes(120, 0x5A)));
  // 120 octets become 124 with the headers of the OCTET STRING and the SET, and the attribute's
  // OID takes them past 127, the most a single length byte can hold.
  const Bytes attributes = der::constructed(0xA0, {kContentType, long_digest});
  // Guards the premise: 81 says that one more length byte follows. With a shorter digest the rest
  // would still pass, but without trying the long form.
  ASSERT_EQ(attributes[1], 0x81);
  kz::SharedRef<kz::SignerInfo> s =
      parse(der::set({der::seq({kVersion1, kIssuerSerial, kSha256, attributes, kRsa, kDigest})}));
  ASSERT_TRUE(s);
  kz::ByteView covered;
  ASSERT_TRUE(kz::signed_attributes_encoding(*s, covered));
  // Both tags are one byte, so A0 becomes 31 and the length and content bytes stay as they are.
  Bytes expected = attributes;
  expected[0] = 0x31;
  EXPECT_EQ(to_hex(covered), kz_test::to_hex(expected));
  // Still starts with A0, which shows that the new tag was not written into the parsed encoding.
  EXPECT_EQ(to_hex(s->signed_attributes_encoding), kz_test::to_hex(attributes));

  // Without signed attributes the element at index 3 is whatever stands there.
  s = parse(der::set({der::seq({kVersion1, kIssuerSerial, kSha256, kRsa, kDigest})}));
  ASSERT_TRUE(s);
  ASSERT_TRUE(kz::signed_attributes_encoding(*s, covered));
  expected = kRsa;
  // Index 3 is now kRsa, a SEQUENCE, so the byte replaced is 30 rather than A0.
  expected[0] = 0x31;
  EXPECT_EQ(to_hex(covered), kz_test::to_hex(expected));
}

// A true result does not mean that `out` was filled: with nothing to encode it keeps what the
// caller had in it. Callers that need the encoding must start from an empty view and check it
// afterwards.
TEST_F(SignerInfoTest, EmptyAttributesEncodingLeavesTheOutputAlone) {
  kz::SignerInfo empty;
  kz::ByteView out = view_of(hex("01 02"));
  EXPECT_TRUE(kz::signed_attributes_encoding(empty, out));
  EXPECT_EQ(to_hex(out), "0102");
}

// One rule for every reader: contentType, messageDigest and signingTime at
// most once each, with exactly one value; other types are passed over.
TEST_F(SignerInfoTest, ReadSignedAttributes) {
  using kz::AttributeFault;
  const Bytes other_digest = attribute(der::OID_MESSAGE_DIGEST, hex("04 02 03 04"));
  const std::string utc = "250601000000Z";
  // 0x17 is the tag of UTCTime, whose content is the plain text.
  const Bytes signing_time =
      attribute(der::OID_SIGNING_TIME, der::element(0x17, Bytes(utc.begin(), utc.end())));
  const Bytes unknown = attribute(hex("06 03 2A 03 04"), hex("05 00"));
  const struct {
    const char* what;
    std::vector<Bytes> attributes;
    AttributeFault fault;
    // Empty for each fault, even when good attributes came first: contentType, messageDigest,
    // contentType gives "" and not "cm".
    const char* found;  // which values were found: c(ontent type), m(essage digest), t(ime)
  } cases[] = {
      {"all three", {kContentType, kMessageDigest, signing_time}, AttributeFault::NONE, "cmt"},
      {"unknown types passed over", {unknown, kMessageDigest, unknown}, AttributeFault::NONE, "m"},
      {"none", {}, AttributeFault::NONE, ""},
      {"a second messageDigest", {kMessageDigest, other_digest}, AttributeFault::DUPLICATED, ""},
      {"a second contentType, the same value",
       {kContentType, kMessageDigest, kContentType},
       AttributeFault::DUPLICATED,
       ""},
      {"a second signingTime", {signing_time, signing_time}, AttributeFault::DUPLICATED, ""},
      {"two values in one messageDigest",
       {der::seq({der::OID_MESSAGE_DIGEST, der::set({hex("04 01 01"), hex("04 01 02")})})},
       AttributeFault::NOT_ONE_VALUE,
       ""},
      {"a messageDigest without values",
       {der::seq({der::OID_MESSAGE_DIGEST, hex("31 00")})},
       AttributeFault::NOT_ONE_VALUE,
       ""},
      {"a contentType of its OID only",
       {der::seq({der::OID_CONTENT_TYPE})},
       AttributeFault::NOT_ONE_VALUE,
       ""},
      {"values in a SEQUENCE",
       {der::seq({der::OID_MESSAGE_DIGEST, der::seq({hex("04 01 01")})})},
       AttributeFault::NOT_ONE_VALUE,
       ""},
      {"an element behind the values",
       {der::seq({der::OID_MESSAGE_DIGEST, der::set({hex("04 01 01")}), hex("05 00")})},
       AttributeFault::NOT_ONE_VALUE,
       ""},
      {"a messageDigest that is no OCTET STRING",
       {attribute(der::OID_MESSAGE_DIGEST, hex("02 01 01"))},
       AttributeFault::DIGEST_NOT_OCTETS,
       ""},
      {"an attribute without elements",
       {hex("30 00"), kMessageDigest},
       AttributeFault::UNREADABLE_TYPE,
       ""},
      {"a type that is no OID text",
       {hex("30 04 06 00 31 00")},
       AttributeFault::UNREADABLE_TYPE,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kz::SharedRef<kz::SignerInfo> s =
        parse(der::set({der::seq({kVersion1, kIssuerSerial, kSha256,
                                  der::constructed(0xA0, c.attributes), kRsa, kDigest})}));
    // Parsing accepts each of these attribute sets, faulty ones included; the fault comes to light
    // only in read_signed_attributes().
    ASSERT_TRUE(s);
    kz::SignedAttributeValues values;
    ASSERT_EQ(kz::read_signed_attributes(*s, values), c.fault);
    std::string found;
    // The letters are added in this fixed order, whatever the order of the attributes in the case.
    if (values.content_type) found += 'c';
    if (values.message_digest) found += 'm';
    if (values.signing_time) found += 't';
    EXPECT_EQ(found, c.found);
  }
}

TEST_F(SignerInfoTest, SurvivesEveryAllocationFailure) {
  kz::ByteView input =
      view_of(der::set({der::seq({kVersion1, kIssuerSerial, kSha256, kSignedAttributes, kRsa,
                                  kDigest, kUnsignedAttributes})}));
  // Parsed before the lambda, so building the node tree is not part of the work under test.
  kz::SharedRef<kz::Asn1Node> set = kz::parse_asn1(input, true);
  ASSERT_TRUE(set);
  kz_test::expect_allocation_failures_handled([&] {
    kz::SharedRef<kz::SignerInfo> s = kz::parse_signer_info(*set);
    kz::ByteView covered;
    kz::SignedAttributeValues values;
    // True only for a complete result. The null check comes first because the calls after it
    // dereference `s`, and `covered` is checked for content because signed_attributes_encoding()
    // can return true and leave it empty.
    return s && kz::signed_attributes_encoding(*s, covered) && !covered.empty() &&
           kz::read_signed_attributes(*s, values) == kz::AttributeFault::NONE &&
           values.content_type;
  });
}

}  // namespace
