// SignedData shapes: the elements after encapContentInfo (certificates [0],
// crls [1], signerInfos) are found by their identifiers.

#include <string>

#include "tests/asn1/asn1_test_util.h"
#include "tests/support/allocation_failures.h"
#include "tests/support/files.h"
#include "tests/support/host_test.h"
#include "tests/support/oid_text.h"
#include "tests/verify/der_builder.h"
#include "verify/signed_data.h"

namespace {

using der::Bytes;
using der::hex;
using kz_test::to_hex;
using kz_test::view_of;

class SignedDataTest : public kz_test::HostTest {};

// A real certificate in DER, for the cases where the certificate set has to parse.
Bytes root_certificate() {
  return kz_test::read_test_file_bytes(std::string(KZ_SOURCE_DIR) +
                                       "/tests/verify/fixtures/roots/testwerk-root.der");
}

const Bytes kVersion1 = hex("02 01 01");
const Bytes kDigestAlgorithms = der::set({der::seq({der::OID_SHA256, hex("05 00")})});
// The content is a SEQUENCE with the INTEGER 7, not a real SpcIndirectDataContent; the tests here
// look only at the content type.
const Bytes kEncapsulated =
    der::seq({der::OID_SPC_INDIRECT_DATA, der::constructed(0xA0, {hex("30 03 02 01 07")})});
// The lengths nest: 5 bytes of OID and 6 of text make 0B, its header makes 0D, and the SET's
// header makes 0F.
const Bytes kName = hex("30 0F 31 0D 30 0B 06 03 55 04 03 0C 04 54 65 73 74");  // CN=Test

// serial is hex text: "1001" becomes the two bytes 10 01, and describe prints them as "1001"
// again. The signed attributes, when wanted, stand between the digest algorithm and the RSA
// identifier. The signature is the single byte AA, so a SignerInfo built here can be parsed but
// not verified.
Bytes signer_info(const char* serial, bool signed_attributes) {
  const Bytes issuer_serial = der::seq({kName, der::element(0x02, hex(serial))});
  const Bytes algorithm = der::seq({der::OID_SHA256, hex("05 00")});
  const Bytes rsa = der::seq({der::OID_RSA, hex("05 00")});
  const Bytes attributes = der::constructed(
      0xA0, {der::seq({der::OID_CONTENT_TYPE, der::set({der::OID_SPC_INDIRECT_DATA})})});
  if (signed_attributes)
    return der::seq({kVersion1, issuer_serial, algorithm, attributes, rsa, hex("04 01 AA")});
  return der::seq({kVersion1, issuer_serial, algorithm, rsa, hex("04 01 AA")});
}

// The SignedData elements inside the [0] wrapper a ContentInfo carries.
kz::SharedRef<kz::SignedData> parse(const Bytes& signed_data) {
  return kz::parse_signed_data(view_of(der::constructed(0xA0, {signed_data})));
}

// Puts the whole result into one line, so a row of the table pins every part at once. A missing
// certificate list prints as -1, which keeps it apart from an empty one: the rows without
// certificates expect 0, so the list has to exist there too.
std::string describe(const kz::SharedRef<kz::SignedData>& d) {
  if (!d) return "fail";
  std::string out = "v" + std::to_string(d->version);
  out += " encap=" + (d->encapsulated ? kz_test::dotted(d->encapsulated->content_type) : "none");
  out += " certs=" + std::to_string(d->certificates ? d->certificates->count() : -1);
  out += " crls=" + std::to_string(d->crls.count());
  out += " signer=" + (d->signer ? to_hex(d->signer->serial) : std::string("none"));
  out += " signed=" + std::to_string(d->has_signed_attributes);
  return out;
}

TEST_F(SignedDataTest, Shapes) {
  const Bytes certificate = root_certificate();
  const Bytes certificates = der::constructed(0xA0, {certificate});
  // The single content byte of each SEQUENCE is no complete element, so these cases hold only if a
  // CRL is kept without its inside being parsed.
  const Bytes crls = der::constructed(0xA1, {hex("30 01 00"), hex("30 01 01")});
  const Bytes signer_infos = der::set({signer_info("1001", true)});
  // The rows separate two outcomes. A bad version, a wrong outer tag, fewer than four elements or
  // a malformed certificate fails the whole parse; an unreadable encapContentInfo or SignerInfo
  // only leaves that part empty. In the row with two SignerInfos just the second has signed
  // attributes, so signed=0 shows that the flag follows the first one.
  const struct {
    const char* what;
    Bytes signed_data;
    const char* expected;
  } cases[] = {
      {"every element",
       der::seq({kVersion1, kDigestAlgorithms, kEncapsulated, certificates, crls, signer_infos}),
       "v1 encap=1.3.6.1.4.1.311.2.1.4 certs=1 crls=2 signer=1001 signed=1"},
      {"signerInfos right after encapContentInfo",
       der::seq({kVersion1, kDigestAlgorithms, kEncapsulated, signer_infos}),
       "v1 encap=1.3.6.1.4.1.311.2.1.4 certs=0 crls=0 signer=1001 signed=1"},
      {"crls without certificates",
       der::seq({kVersion1, kDigestAlgorithms, kEncapsulated, crls, signer_infos}),
       "v1 encap=1.3.6.1.4.1.311.2.1.4 certs=0 crls=2 signer=1001 signed=1"},
      {"exactly three elements", der::seq({kVersion1, kDigestAlgorithms, kEncapsulated}), "fail"},
      {"no signerInfos after the certificates",
       der::seq({kVersion1, kDigestAlgorithms, kEncapsulated, certificates}),
       "v1 encap=1.3.6.1.4.1.311.2.1.4 certs=1 crls=0 signer=none signed=0"},
      {"empty signerInfos",
       der::seq({kVersion1, kDigestAlgorithms, kEncapsulated, certificates, hex("31 00")}),
       "v1 encap=1.3.6.1.4.1.311.2.1.4 certs=1 crls=0 signer=none signed=0"},
      {"two SignerInfos: the first only",
       der::seq({kVersion1, kDigestAlgorithms, kEncapsulated,
                 der::set({signer_info("1001", false), signer_info("2002", true)})}),
       "v1 encap=1.3.6.1.4.1.311.2.1.4 certs=0 crls=0 signer=1001 signed=0"},
      {"a SignerInfo that does not parse leaves the signer empty",
       der::seq({kVersion1, kDigestAlgorithms, kEncapsulated, der::set({hex("30 00")})}),
       "v1 encap=1.3.6.1.4.1.311.2.1.4 certs=0 crls=0 signer=none signed=0"},
      {"a certificate that does not parse",
       der::seq({kVersion1, kDigestAlgorithms, kEncapsulated,
                 der::constructed(0xA0, {certificate, hex("30 03 02 01 05")}), signer_infos}),
       "fail"},
      {"attribute certificates [1] are skipped",
       der::seq({kVersion1, kDigestAlgorithms, kEncapsulated,
                 der::constructed(0xA0, {hex("A1 03 02 01 05"), certificate}), signer_infos}),
       "v1 encap=1.3.6.1.4.1.311.2.1.4 certs=1 crls=0 signer=1001 signed=1"},
      {"an unreadable encapContentInfo stays empty",
       der::seq({kVersion1, kDigestAlgorithms, hex("05 00"), signer_infos}),
       "v1 encap=none certs=0 crls=0 signer=1001 signed=1"},
      {"version 3", der::seq({hex("02 01 03"), kDigestAlgorithms, kEncapsulated, signer_infos}),
       "v3 encap=1.3.6.1.4.1.311.2.1.4 certs=0 crls=0 signer=1001 signed=1"},
      {"version not an INTEGER",
       der::seq({hex("04 01 01"), kDigestAlgorithms, kEncapsulated, signer_infos}), "fail"},
      {"empty version", der::seq({hex("02 00"), kDigestAlgorithms, kEncapsulated, signer_infos}),
       "fail"},
      {"not a SEQUENCE", der::set({kVersion1, kDigestAlgorithms, kEncapsulated, signer_infos}),
       "fail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describe(parse(c.signed_data)), c.expected);
  }
  // The [0] wrapper is there but holds no SEQUENCE; the next line has not even the wrapper.
  EXPECT_EQ(describe(kz::parse_signed_data(view_of(hex("A0 00")))), "fail") << "empty wrapper";
  EXPECT_EQ(describe(kz::parse_signed_data(kz::ByteView())), "fail") << "no input";
}

// CRLs are kept as the encodings of the elements, in order.
TEST_F(SignedDataTest, CrlsAreElementEncodings) {
  // The second element is an OCTET STRING, so the kind of element does not matter for a CRL. The
  // empty SET at the end is needed as the fourth element, without which the parse would fail.
  kz::SharedRef<kz::SignedData> d = parse(
      der::seq({kVersion1, kDigestAlgorithms, kEncapsulated,
                der::constructed(0xA1, {hex("30 01 00"), hex("04 02 0A 0B")}), der::set({})}));
  ASSERT_TRUE(d);
  // Stops the test before at(0) and at(1) when the list is shorter.
  ASSERT_EQ(d->crls.count(), 2);
  // The text includes tag and length, 30 01, and not just the content byte.
  EXPECT_EQ(to_hex(*d->crls.at(0)), "300100");
  EXPECT_EQ(to_hex(*d->crls.at(1)), "04020a0b");
}

TEST_F(SignedDataTest, SurvivesEveryAllocationFailure) {
  // Built once, before the lambda, so only the parser's allocations are made to fail. It has every
  // optional part, to reach the allocations for each of them.
  kz::ByteView input =
      view_of(der::constructed(0xA0, {der::seq({kVersion1, kDigestAlgorithms, kEncapsulated,
                                                der::constructed(0xA0, {root_certificate()}),
                                                der::constructed(0xA1, {hex("30 01 00")}),
                                                der::set({signer_info("1001", true)})})}));
  kz_test::expect_allocation_failures_handled([&] {
    kz::SharedRef<kz::SignedData> d = kz::parse_signed_data(input);
    // A null encapsulated or signer is also a regular result for malformed input, so d alone does
    // not prove a full parse. This input is well formed: both parts must be there, with one
    // certificate and one CRL, or the run counts as stopped.
    return d && d->encapsulated && d->certificates->count() == 1 && d->crls.count() == 1 &&
           d->signer;
  });
}

}  // namespace
