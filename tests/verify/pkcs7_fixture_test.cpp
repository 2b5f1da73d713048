// The signature entries of the signed fixtures (written by OpenSSL,
// osslsigncode and asn1crypto): each parses into what its maker wrote, and
// the parsed pieces fit the signatures made over them.

#include <sstream>
#include <string>
#include <vector>

#include "crypto/make_hash.h"
#include "crypto/pkcs1.h"
#include "tests/asn1/asn1_test_util.h"
#include "tests/support/allocation_failures.h"
#include "tests/support/files.h"
#include "tests/support/host_test.h"
#include "tests/support/oid_text.h"
#include "tests/verify/pkcs7_test_util.h"
#include "verify/content_info.h"
#include "verify/digest_algorithm.h"
#include "verify/signed_attributes.h"
#include "verify/signed_data.h"
#include "verify/wrapped_content.h"

namespace {

using kz_test::narrow;
using kz_test::read_signed_fixture;
using kz_test::signature_entry;
using kz_test::to_hex;
using kz_test::view_of;

class SignedFixtureTest : public kz_test::HostTest {};

// The fixture's signature entry, parsed down to its SignedData.
struct Parsed {
  kz::SharedRef<kz::ContentInfo> info;
  // Stays null when either parse fails, so a test of this field alone covers both steps.
  kz::SharedRef<kz::SignedData> data;
};

// Goes from the file's bytes to its SignedData. The flag is false, as for the other whole entries
// here, which may carry padding behind the ContentInfo; signatures embedded in attributes are
// parsed with true.
Parsed parse_fixture(const std::string& name) {
  Parsed p;
  p.info = kz::parse_content_info(view_of(signature_entry(read_signed_fixture(name))), false);
  if (p.info) p.data = kz::parse_signed_data(p.info->content);
  return p;
}

// The subject key identifier in a PEM certificate of the test PKI: the
// content of the OCTET STRING in the extension 2.5.29.14 (06 03 55 1D 0E,
// then 04 16 04 14 and 20 bytes), found in the decoded bytes.
std::string subject_key_id_of(const std::string& pem_name) {
  std::istringstream in(kz_test::read_test_file(std::string(KZ_SOURCE_DIR) +
                                                "/tests/verify/fixtures/pki/" + pem_name));
  std::string line, base64;
  // Keeps the base64 lines only: the armour lines begin with '-', and a line with a space in it,
  // as in a text dump of the certificate, is not base64.
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '-' && line.find(' ') == std::string::npos) base64 += line;
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string der;
  // value collects 6 bits per character, and bits counts those not yet written out. For "BgNV" the
  // characters stand for 1, 32, 13 and 21: after the second, 12 bits are pending and 96 >> 4 gives
  // 06 with 4 left, the third gives 03 with 2 left, the fourth 55 with none. These are the first
  // three bytes of the marker below.
  unsigned bits = 0, value = 0;
  for (char ch : base64) {
    const std::size_t v = alphabet.find(ch);
    // Passes over the '=' padding and a carriage return. Bits left over at the end never reach 8
    // and are dropped.
    if (v == std::string::npos) continue;
    // Old bits fall off the top, which is well defined for an unsigned value; at most the 12
    // lowest bits are still needed.
    value = (value << 6) | unsigned(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      der.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  // 04 16 opens an OCTET STRING of 22 bytes, which holds 04 14, another one of 20. It has to
  // follow the OID directly, so an extension marked critical, with a BOOLEAN in between, is not
  // found.
  const std::string marker("\x06\x03\x55\x1D\x0E\x04\x16\x04\x14", 9);
  const std::size_t at = der.find(marker);
  // The length is checked before the iterators below are formed, as they must not pass the end of
  // der.
  if (at == std::string::npos || at + marker.size() + 20 > der.size()) return "";
  return to_hex(view_of(std::vector<unsigned char>(der.begin() + at + marker.size(),
                                                   der.begin() + at + marker.size() + 20)));
}

// What the fixture's maker wrote, as read by asn1crypto and OpenSSL.
TEST_F(SignedFixtureTest, FieldsAsWritten) {
  const std::string publisher_key = "v3 key=" + subject_key_id_of("publisher.pem");
  // 7 characters of "v3 key=" and two hex digits for each of the 20 bytes. A lookup that found
  // nothing leaves 7 and stops the test here.
  ASSERT_EQ(publisher_key.size(), 7u + 40u);
  const char* const code_signing_ca = "C=ZZ, O=Testwerk Test PKI, CN=Testwerk Test Code Signing CA";
  const char* const foreign_root = "C=ZZ, O=Fremdwerk Test PKI, CN=Fremdwerk Test Root CA";
  const char* const sha256 = "2.16.840.1.101.3.4.2.1";
  // The space at the end matches the one the loop below appends after each type.
  const char* const counter_signature = "1.2.840.113549.1.9.6 ";
  // Each row is one file. An empty issuer goes with the signer named by key identifier, and
  // unsigned_types lists the attribute types in the order they are stored.
  const struct {
    const char* file;
    int certificates;
    std::string signer;  // version, then serial number or key identifier
    const char* issuer;
    const char* algorithm;
    std::string unsigned_types;  // "?" for a type without text
  } cases[] = {
      {"pe32-sha256.dll", 2, "v1 serial=1001", code_signing_ca, sha256, ""},
      {"pe32plus-sha256.dll", 2, "v1 serial=1001", code_signing_ca, sha256, ""},
      {"pe32-sha1.dll", 2, "v1 serial=1001", code_signing_ca, "1.3.14.3.2.26", ""},
      {"pe32-md5.dll", 2, "v1 serial=1001", code_signing_ca, "1.2.840.113549.2.5", ""},
      {"signer-ski.dll", 2, publisher_key, "", sha256, ""},
      {"signer-twin-first.dll", 3, "v1 serial=1001", code_signing_ca, sha256, ""},
      {"untrusted-root.dll", 1, "v1 serial=3001", foreign_root, sha256, ""},
      {"expired-cs-sha1.dll", 3, "v1 serial=1002", code_signing_ca, sha256, counter_signature},
      {"proofs-bad-then-good.dll", 3, "v1 serial=1002", code_signing_ca, sha256,
       std::string(counter_signature) + "1.3.6.1.4.1.311.3.3.1 "},
      {"publisher-other-extra-attr.dll", 2, "v1 serial=1005", code_signing_ca, sha256,
       "1.2.3.4.5.6.7 "},
      {"nest-publisher-outer.dll", 2, "v1 serial=1001", code_signing_ca, sha256,
       "1.3.6.1.4.1.311.2.4.1 "},
      {"unsigned-attr-empty.dll", 2, "v1 serial=1001", code_signing_ca, sha256, "? "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Parsed p = parse_fixture(c.file);
    // Guards the dereferences below; a failure here ends the whole test, so the later rows are not
    // tried.
    ASSERT_TRUE(p.data && p.data->signer);
    EXPECT_EQ(p.data->version, 1);
    EXPECT_EQ(p.data->certificates->count(), c.certificates);
    EXPECT_EQ(p.data->has_signed_attributes, 1);
    const kz::SignerInfo& s = *p.data->signer;
    // Serial number and key identifier are both appended when present, so a signer that filled
    // both at once would match no row.
    std::string signer = "v" + std::to_string(s.version);
    if (!s.serial.empty()) signer += " serial=" + to_hex(s.serial);
    if (!s.subject_key_identifier.empty()) signer += " key=" + to_hex(s.subject_key_identifier);
    EXPECT_EQ(signer, c.signer);
    EXPECT_EQ(narrow(s.issuer_text), c.issuer);
    EXPECT_EQ(kz_test::dotted(s.digest_algorithm), c.algorithm);
    std::string unsigned_types;
    // An attribute without any element has no child(0) and adds "? ", so it still shows up in the
    // comparison in its place.
    for (const kz::Asn1Node& u : s.unsigned_attributes)
      unsigned_types += (u.child(0) ? kz_test::dotted(u.child(0)->content) : "?") + " ";
    EXPECT_EQ(unsigned_types, c.unsigned_types);
    EXPECT_EQ(s.encrypted_digest.length(), 256) << "RSA 2048";
  }
}

// How a signer fits what it signs: its messageDigest is the digest of the
// content, and its signature over the signed attributes verifies with a
// certificate of `certificates` named by its issuer and serial number.
struct SignerFit {
  // Both start as false, so an early return from fit reports whatever it did not reach as a
  // mismatch.
  bool digest_matches = false;
  bool signature_verifies = false;
};

// Checks two links in turn: content to messageDigest, then signed attributes to signature. The
// same algorithm hashes both. The first result is kept when the second fails, so a forged
// signature over the right content gives true and false.
SignerFit fit(const kz::SignerInfo& signer, const kz::ByteView& content,
              const kz::CertificateList& certificates, kz::i32 algorithm) {
  SignerFit fit;
  kz::SignedAttributeValues values;
  if (kz::read_signed_attributes(signer, values) != kz::AttributeFault::NONE) return fit;
  const kz::Asn1Node* value = values.message_digest;
  // One context serves both hashes of this function, so hash_view has to start afresh on each
  // call.
  kz::SharedRef<kz::HashContext> hash = kz::make_hash(algorithm);
  kz::ByteView digest, covered, covered_digest;
  if (!value || !hash || !kz::hash_view(*hash, content, digest)) return fit;
  fit.digest_matches = kz::views_equal(digest, value->content);
  // PKCS#7 signs the attributes encoded as a SET OF, not under the [0] tag they have inside the
  // SignerInfo, so the bytes to hash come from this call and not straight from the entry.
  if (!kz::signed_attributes_encoding(signer, covered) ||
      !kz::hash_view(*hash, covered, covered_digest))
    return fit;
  // Goes on after a matching certificate whose key does not verify, so another one with the same
  // issuer and serial number cannot hide the right one.
  for (kz::i32 i = 0; i < certificates.count() && !fit.signature_verifies; ++i) {
    kz::SharedRef<kz::Certificate> c = certificates.at(i);
    // Issuers are compared as encoded bytes, not as text. Both parts must match, since a serial
    // number is unique only within its issuer.
    if (!kz::views_equal(kz::get_encoding(c->issuer), signer.issuer_encoding) ||
        !kz::views_equal(c->serial, signer.serial))
      continue;
    kz::SharedRef<kz::RsaPublicKey> key = c->public_key_object();
    fit.signature_verifies = key && kz::verify_rsa_signature(key.get(), covered_digest, algorithm,
                                                             signer.encrypted_digest);
  }
  return fit;
}

// Infers the hash from the size of messageDigest: 32 bytes give SHA-256, 20 give SHA-1. When the
// attributes cannot be read or have no messageDigest, the result is HASH_NONE, and fit then
// returns early for the same reason.
kz::i32 algorithm_by_digest_length(const kz::SignerInfo& signer) {
  kz::SignedAttributeValues values;
  if (kz::read_signed_attributes(signer, values) != kz::AttributeFault::NONE ||
      !values.message_digest)
    return kz::HASH_NONE;
  return kz::digest_algorithm_from_length(values.message_digest->content.length());
}

// A signature inside an unsigned attribute value (a timestamp token or a
// nested signature): a ContentInfo whose SignedData signer fits its content.
void expect_embedded_signature_fits(kz::Asn1Node& value, const kz::Oid& content_type,
                                    bool algorithm_from_identifier) {
  // value is the SET around the attribute's values, and its first element is the ContentInfo. A
  // failed ASSERT leaves only this helper; the caller goes on with the next attribute.
  ASSERT_TRUE(value.child(0));
  kz::SharedRef<kz::ContentInfo> info =
      kz::parse_content_info(kz::get_encoding(*value.child(0)), true);
  ASSERT_TRUE(info);
  EXPECT_TRUE(kz::oid_equals(info->content_type, kz::OID_PKCS7_SIGNED_DATA));
  kz::SharedRef<kz::SignedData> data = kz::parse_signed_data(info->content);
  ASSERT_TRUE(data && data->encapsulated && data->signer);
  EXPECT_TRUE(kz::oid_equals(data->encapsulated->content_type, content_type));
  kz::ByteView content;
  // The digest covers what lies inside the wrapper, so the wrapped content is located first and
  // hashed alone.
  ASSERT_TRUE(kz::locate_wrapped_content(data->encapsulated->content, content));
  kz::i32 algorithm = kz::HASH_NONE;
  // The caller chooses the source of the hash: the signer's own digest algorithm OID for a
  // timestamp token, the length of messageDigest for a nested signature.
  if (algorithm_from_identifier)
    EXPECT_TRUE(kz::digest_algorithm_from_oid(data->signer->digest_algorithm, algorithm));
  else
    algorithm = algorithm_by_digest_length(*data->signer);
  // An embedded signature brings its own certificates; the outer set is not searched.
  SignerFit f = fit(*data->signer, content, *data->certificates, algorithm);
  EXPECT_TRUE(f.digest_matches);
  EXPECT_TRUE(f.signature_verifies);
}

// True when from is the end of the bytes, so an entry without padding counts as zero padded.
bool all_zero(const std::vector<std::uint8_t>& bytes, std::size_t from) {
  for (std::size_t i = from; i < bytes.size(); ++i)
    if (bytes[i]) return false;
  return true;
}

TEST_F(SignedFixtureTest, EveryEntryFitsItsSignatures) {
  const std::vector<std::string> names = kz_test::signed_fixture_names();
  // A fixture folder that cannot be opened gives an empty list, and without this bound the loop
  // would then pass with nothing checked.
  ASSERT_GE(names.size(), 50u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> entry = signature_entry(read_signed_fixture(name));
    if (name == "unsigned.dll") {
      EXPECT_TRUE(entry.empty());
      continue;
    }
    kz::SharedRef<kz::ContentInfo> info = kz::parse_content_info(view_of(entry), false);
    // rfind from position 0 can match only at the start, so this tests for a prefix.
    if (name.rfind("bomb-", 0) == 0) {
      EXPECT_FALSE(info) << "nesting beyond the parser's depth limit";
      continue;
    }
    ASSERT_TRUE(info);

    // The element ends where the ContentInfo does: what follows inside the
    // entry is zero padding, but in the files made to smuggle bytes there.
    const std::size_t element = static_cast<std::size_t>(info->element.length());
    // Has to hold before the padding checks: entry.size() - element is unsigned and would wrap if
    // the element were longer than the entry.
    ASSERT_LE(element, entry.size());
    // Compares two bools, so the one named file must have a nonzero byte in its padding and the
    // others must have none.
    EXPECT_EQ(all_zero(entry, element), name != "entry-pad-nonzero.dll");
    // Entries are aligned to 8 bytes, which needs at most 7 bytes of padding; 15 is a full 8 more
    // than that.
    if (name == "entry-pad-15-zeros.dll") EXPECT_EQ(entry.size() - element, 15u);
    if (name == "entry-pad-7-zeros.dll" || name == "entry-pad-nonzero.dll")
      EXPECT_EQ(entry.size() - element, 7u);

    // Comes before the assertion on the type below, which this file would fail by design.
    if (name == "not-signed-data.dll") {
      EXPECT_TRUE(kz::oid_equals(info->content_type, kz::OID_PKCS7_DATA));
      continue;
    }
    ASSERT_TRUE(kz::oid_equals(info->content_type, kz::OID_PKCS7_SIGNED_DATA));
    kz::SharedRef<kz::SignedData> data = kz::parse_signed_data(info->content);
    if (name.rfind("cert-", 0) == 0) {
      EXPECT_FALSE(data) << "a certificate of the set is malformed";
      continue;
    }
    ASSERT_TRUE(data && data->encapsulated && data->signer);
    EXPECT_TRUE(kz::oid_equals(data->encapsulated->content_type, kz::OID_SPC_INDIRECT_DATA));
    kz::ByteView indirect_data;
    ASSERT_TRUE(kz::locate_wrapped_content(data->encapsulated->content, indirect_data));
    const kz::SignerInfo& signer = *data->signer;
    // These files parse as SignedData and are refused only when the attributes are read, so they
    // leave the loop before fit, which would report false for both links.
    if (name.rfind("attr-", 0) == 0) {
      kz::SignedAttributeValues values;
      EXPECT_NE(kz::read_signed_attributes(signer, values), kz::AttributeFault::NONE)
          << "signed attributes that two readers could read differently";
      continue;
    }
    SignerFit f =
        fit(signer, indirect_data, *data->certificates, algorithm_by_digest_length(signer));
    EXPECT_TRUE(f.digest_matches);
    // The forged value never verifies; a signer named by key identifier
    // has no issuer and serial number to find its certificate by.
    EXPECT_EQ(f.signature_verifies, name != "e3-forged.dll" && name != "signer-ski.dll");

    for (kz::Asn1Node& attribute : signer.unsigned_attributes) {
      if (attribute.child_count() < 2) continue;  // the malformed ones
      const kz::ByteView& type = attribute.child(0)->content;
      SCOPED_TRACE(kz_test::dotted(type));
      // The SET of values; the branches below differ in whether they hand on the SET itself or its
      // first element.
      kz::Asn1Node& value = *attribute.child(1);
      if (kz::oid_equals(type, kz::OID_COUNTER_SIGNATURE)) {
        kz::SharedRef<kz::SignerInfo> counter = kz::parse_signer_info(value);
        ASSERT_TRUE(counter);
        // A countersignature signs the signature value of the outer signer, so that is its content
        // here. It has no certificates of its own, and its signer is looked up in the outer set.
        SignerFit cf = fit(*counter, signer.encrypted_digest, *data->certificates,
                           algorithm_by_digest_length(*counter));
        EXPECT_TRUE(cf.digest_matches);
        EXPECT_TRUE(cf.signature_verifies);
      } else if (kz::oid_equals(type, kz::OID_RFC3161_TIMESTAMP)) {
        expect_embedded_signature_fits(value, kz::OID_TST_INFO, true);
      } else if (kz::oid_equals(type, kz::OID_NESTED_SIGNATURE)) {
        expect_embedded_signature_fits(value, kz::OID_SPC_INDIRECT_DATA, false);
      }
    }
  }
}

// Every allocation of the whole reading may fail: the reading then stops
// with an empty result and leaks nothing.
TEST_F(SignedFixtureTest, SurvivesEveryAllocationFailure) {
  // Read and cut out before the lambda, so the allocations made for the file are not part of the
  // reading under test.
  kz::ByteView entry = view_of(signature_entry(read_signed_fixture("pe32-sha256.dll")));
  kz_test::expect_allocation_failures_handled([&] {
    kz::SharedRef<kz::ContentInfo> info = kz::parse_content_info(entry, false);
    kz::SharedRef<kz::SignedData> data;
    if (info) data = kz::parse_signed_data(info->content);
    // Tells an incomplete reading from a complete one and keeps the lines below from dereferencing
    // null.
    if (!data || !data->encapsulated || !data->signer) return false;
    kz::ByteView covered, content;
    kz::SignedAttributeValues values;
    // The order matters: message_digest is looked at only after the attributes were read without a
    // fault. The count of 2 is that of the file's certificates, so a list that lost one is not
    // taken for a full reading.
    return kz::signed_attributes_encoding(*data->signer, covered) &&
           kz::read_signed_attributes(*data->signer, values) == kz::AttributeFault::NONE &&
           values.message_digest &&
           kz::locate_wrapped_content(data->encapsulated->content, content) &&
           data->certificates->count() == 2;
  });
}

}  // namespace
