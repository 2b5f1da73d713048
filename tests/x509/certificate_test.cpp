// X.509 parsing, the typed extensions, the TBS digest and signatures, on
// certificates made by OpenSSL (pki/) and structural variants (odd/).

#include <thread>

#include "crypto/make_hash.h"
#include "host/simulator.h"
#include "tests/support/allocation_failures.h"
#include "tests/support/host_test.h"
#include "tests/support/oid_text.h"
#include "tests/support/test_times.h"
#include "tests/x509/x509_fixtures.h"
#include "x509/certificate.h"
#include "x509/signature_gate.h"

namespace kz_test {
namespace {

using kz::Certificate;
using kz::SharedRef;

// Loads fixture certificates, parses them and compares the resulting fields with values from the
// openssl tool or from tables in the tests. Signature checks go through signed_by, which asks a
// SignatureGate whether one certificate's key verifies another; typed extensions go through
// decode. Later tests look at state a certificate keeps after parsing, namely its cached TBS
// digest, the lock around it and the self-signed mark, and at parsing while allocations fail.
constexpr kz::Time JAN_1_2030 = 1893456000;

class CertificateTest : public kz_test::HostTest {};

// Writes uppercase pairs joined by colons, so 0A FF becomes "0A:FF", the form in which the key
// identifiers from openssl_field are compared. The separator goes before each byte but the first,
// when out is still empty.
std::string hex(const kz::ByteView& v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < v.length(); ++i) {
    if (!out.empty()) out += ':';
    out += digits[v.data()[i] >> 4];
    out += digits[v.data()[i] & 15];
  }
  return out;
}

// Whether issuer's key verifies subject's signature, outside any budget.
bool signed_by(Certificate& subject, const Certificate& issuer) {
  // A new gate for each call, so no answer remembered from an earlier pair can stand in for this
  // check.
  kz::SignatureGate gate(kz::SIGNATURE_WORK_UNMETERED);
  return gate.verify_certificate(subject, issuer) == kz::SignatureAnswer::VALID;
}

// False has three causes: no extension list, no extension with this OID, or content that does not
// decode as Typed. Tests expecting false must know which one their fixture triggers.
template <class Typed>
bool decode(Certificate& c, const kz::Oid& oid, Typed& typed) {
  if (!c.extensions) return false;
  SharedRef<kz::Extension> generic = c.extensions->find_extension(oid);
  return generic && kz::make_typed_extension(typed, *generic);
}

TEST_F(CertificateTest, ReadsTheFieldsOpenSslWrote) {
  SharedRef<Certificate> leaf = load_certificate("leaf");
  SharedRef<Certificate> inter = load_certificate("inter");
  ASSERT_TRUE(leaf && inter);
  EXPECT_EQ(leaf->version, 3);
  EXPECT_EQ(leaf->not_before, JAN_1_2022);
  EXPECT_EQ(leaf->not_after, JAN_1_2030);
  EXPECT_EQ(kz_test::dotted(leaf->signature_algorithm), "1.2.840.113549.1.1.11");
  std::string serial = kz_test::openssl_field("leaf", "serial");
  std::string with_colons;
  // The serial number comes without separators; this groups it in pairs, "0AFF" to "0A:FF", to
  // match hex.
  for (size_t i = 0; i < serial.size(); i += 2) with_colons += (i ? ":" : "") + serial.substr(i, 2);
  EXPECT_EQ(hex(leaf->serial), with_colons);
  EXPECT_TRUE(kz::nodes_equal(leaf->issuer, inter->subject));
  EXPECT_FALSE(kz::nodes_equal(leaf->subject, inter->subject));
  EXPECT_EQ(leaf->public_key_object()->key_bits(), 2048);
  // The whole element, byte for byte.
  std::vector<unsigned char> der = kz_test::read_fixture("pki/leaf.der");
  EXPECT_TRUE(kz::view_equals_bytes(leaf->encoding, static_cast<kz::i32>(der.size()), der.data()));

  kz::SubjectKeyIdExtension ski;
  kz::AuthorityKeyIdExtension aki;
  ASSERT_TRUE(decode(*inter, kz::OID_SUBJECT_KEY_ID, ski));
  ASSERT_TRUE(decode(*inter, kz::OID_AUTHORITY_KEY_ID, aki));
  EXPECT_EQ(hex(ski.key_identifier), kz_test::openssl_field("inter", "Subject Key Identifier"));
  // The intermediate's authority key identifier must name the root's key, not its own.
  EXPECT_EQ(hex(aki.key_identifier), kz_test::openssl_field("root", "Subject Key Identifier"));
  kz::BasicConstraintsExtension bc;
  ASSERT_TRUE(decode(*inter, kz::OID_BASIC_CONSTRAINTS, bc));
  EXPECT_TRUE(bc.ca);
  EXPECT_EQ(bc.path_length, 2);
  EXPECT_TRUE(bc.critical);
  // One critical and one non-critical extension of the same certificate show that the flag is read
  // for each.
  EXPECT_FALSE(ski.critical);
}

// Each variant either fails to parse as a whole or parses with the listed validity. Several
// damaged parts, such as a bad path length or short key bits, do not stop the parse;
// VariantDetails checks what they leave behind.
TEST_F(CertificateTest, StructuralVariants) {
  struct Case {
    const char* file;
    bool parses;
    kz::Time not_before;
    kz::Time not_after;
  };
  // 1861920000 is 2029-01-01 00:00 UTC. The utc-17 times lie 5 hours after and 1 hour before the
  // plain dates, as offsets of -0500 and +0100 give once converted to UTC. 4102444799 is
  // 2099-12-31 23:59:59, past the 2049 limit of UTCTime, so it needs the four-digit year of
  // GeneralizedTime.
  const Case cases[] = {
      {"odd/validity-utc-11", true, JAN_1_2022, 1861920000},
      {"odd/validity-utc-12", false, 0, 0},
      {"odd/validity-utc-17", true, JAN_1_2022 + 5 * 3600, 1861920000 - 3600},
      {"odd/validity-utc-17-minutes", false, 0, 0},
      {"odd/validity-generalized", true, JAN_1_2022, 4102444799},
      {"odd/validity-generalized-fraction", false, 0, 0},  // 17 characters read as UTCTime
      {"odd/issuer-not-sequence", true, JAN_1_2022, JAN_1_2030},
      {"odd/no-extensions", true, JAN_1_2022, JAN_1_2030},
      {"odd/unique-ids", true, JAN_1_2022, JAN_1_2030},
      {"odd/bc-empty", true, JAN_1_2022, JAN_1_2030},
      {"odd/bc-bad-pathlen", true, JAN_1_2022, JAN_1_2030},
      {"odd/extension-bad-der", false, 0, 0},
      {"odd/extension-no-oid", false, 0, 0},
      {"odd/extensions-not-sequence", false, 0, 0},
      {"odd/key-bits-short", true, JAN_1_2022, JAN_1_2030},
      {"odd/signature-empty", false, 0, 0},
      {"odd/signature-md2", true, JAN_1_2022, JAN_1_2030},
      {"odd/signature-dsa", true, JAN_1_2022, JAN_1_2030},
  };
  for (const auto& c : cases) {
    SharedRef<Certificate> cert = kz::parse_certificate(fixture_view(std::string(c.file) + ".der"));
    EXPECT_EQ(bool(cert), c.parses) << c.file;
    // Stops before a null certificate is dereferenced, and skips the placeholder zeros of the rows
    // that should not parse.
    if (!cert || !c.parses) continue;
    EXPECT_EQ(cert->not_before, c.not_before) << c.file;
    EXPECT_EQ(cert->not_after, c.not_after) << c.file;
  }
}

TEST_F(CertificateTest, VariantDetails) {
  auto load = [](const char* file) { return kz::parse_certificate(fixture_view(file)); };

  SharedRef<Certificate> odd_issuer = load("odd/issuer-not-sequence.der");
  // An issuer of the wrong type is left as an empty node instead of failing the parse.
  EXPECT_EQ(odd_issuer->issuer.identifier, 0);
  EXPECT_EQ(odd_issuer->issuer.encoding.length(), 0);

  EXPECT_FALSE(load("odd/no-extensions.der")->extensions);
  EXPECT_EQ(load("odd/unique-ids.der")->extensions->count(), 5);

  kz::BasicConstraintsExtension empty;
  // The certificate itself parses; only decoding the typed extension fails, and ca must then still
  // be false.
  EXPECT_FALSE(decode(*load("odd/bc-empty.der"), kz::OID_BASIC_CONSTRAINTS, empty));
  EXPECT_FALSE(empty.ca);
  kz::BasicConstraintsExtension wide;
  EXPECT_TRUE(decode(*load("odd/bc-pathlen.der"), kz::OID_BASIC_CONSTRAINTS, wide));
  EXPECT_TRUE(wide.ca);
  // 256 is 01 00 in DER, so a reader that took a single octet would not get this value.
  EXPECT_EQ(wide.path_length, 256);
  kz::BasicConstraintsExtension bad;
  EXPECT_FALSE(decode(*load("odd/bc-bad-pathlen.der"), kz::OID_BASIC_CONSTRAINTS, bad));

  SharedRef<Certificate> short_key = load("odd/key-bits-short.der");
  EXPECT_EQ(short_key->public_key.length(), 0);
  EXPECT_FALSE(short_key->public_key_object());

  // Known but unusable algorithms parse, and never verify.
  SharedRef<Certificate> inter = load_certificate("inter");
  for (const char* file : {"odd/signature-md2.der", "odd/signature-dsa.der"}) {
    SharedRef<Certificate> c = load(file);
    kz::ByteView digest;
    // With no usable hash there is no digest, and the cache must stay empty rather than hold a
    // partial result.
    EXPECT_FALSE(c->tbs_digest(digest)) << file;
    EXPECT_EQ(c->cached_tbs_digest.length(), 0) << file;
    EXPECT_FALSE(signed_by(*c, *inter)) << file;
  }
}

TEST_F(CertificateTest, VersionOneHasNoExtensions) {
  SharedRef<Certificate> v1 = load_certificate("inter-v1");
  EXPECT_EQ(v1->version, 1);
  EXPECT_FALSE(v1->extensions);
  EXPECT_TRUE(signed_by(*v1, *load_certificate("root")));
}

TEST_F(CertificateTest, RejectsWhatIsNotACertificate) {
  // The length 7F FF FF FF is the largest signed 32-bit value, so adding the header size to it
  // would overflow; the parser has to compare it with what remains. The last input has a SET tag
  // where the outer SEQUENCE belongs.
  const char* const inputs[] = {
      "",
      "30 00",
      "30 03 02 01 05",           // tbs is no SEQUENCE
      "30 05 30 03 02 01 05",     // too few elements
      "30 84 7F FF FF FF 30 00",  // length past the input
      "31 05 30 03 02 01 05",
  };
  for (const char* hex_text : inputs) {
    std::vector<unsigned char> bytes = kz_test::from_hex(hex_text);
    EXPECT_FALSE(kz::parse_certificate(bytes.data(), static_cast<kz::i32>(bytes.size())))
        << hex_text;
  }
  // Cut anywhere, the leaf no longer parses (every cut loses a required part).
  std::vector<unsigned char> leaf = kz_test::read_fixture("pki/leaf.der");
  // Samples the cuts at 1, 8, 15 and so on; n stays below the full size, so the complete
  // certificate is never tried here.
  for (size_t n = 1; n < leaf.size(); n += 7)
    EXPECT_FALSE(kz::parse_certificate(leaf.data(), static_cast<kz::i32>(n))) << n;
}

TEST_F(CertificateTest, SignaturesVerifyWithTheIssuersKeyOnly) {
  struct Case {
    const char* subject;
    const char* issuer;
    bool verifies;
  };
  // The false rows cover a skipped level (leaf by root), an issuer with the right name but another
  // key (inter by twin), and a sibling intermediate (leaf-e3 by inter).
  const Case cases[] = {
      {"leaf", "inter", true},        {"leaf-md5", "inter", true},
      {"leaf-sha1", "inter", true},   {"leaf-sha384", "inter", true},
      {"leaf-sha512", "inter", true}, {"leaf-1024", "inter", true},
      {"inter-4096", "root", true},   {"leaf-4096", "inter-4096", true},
      {"inter-e3", "root", true},     {"leaf-e3", "inter-e3", true},
      {"cross-b", "root", true},      {"inter", "root", true},
      {"leaf", "root", false},        {"inter", "twin", false},
      {"leaf-e3", "inter", false},    {"inter-twin", "root", false},
  };
  for (const auto& c : cases) {
    SharedRef<Certificate> subject = load_certificate(c.subject);
    SharedRef<Certificate> issuer = load_certificate(c.issuer);
    EXPECT_EQ(signed_by(*subject, *issuer), c.verifies) << c.subject << " by " << c.issuer;
  }
  // An issuer without a usable key verifies nothing.
  EXPECT_FALSE(signed_by(*load_certificate("leaf"),
                         *kz::parse_certificate(fixture_view("odd/key-bits-short.der"))));
}

TEST_F(CertificateTest, ChangedBytesBreakTheSignature) {
  SharedRef<Certificate> issuer = load_certificate("inter");
  std::vector<unsigned char> der = kz_test::read_fixture("pki/leaf.der");
  // One byte inside the subject name, then the last byte of the signature.
  for (size_t at : {size_t(200), der.size() - 1}) {
    std::vector<unsigned char> changed = der;
    // Flipping one bit of a value leaves all lengths intact, so the certificate still parses and
    // only the signature check can notice.
    changed[at] ^= 0x01;
    SharedRef<Certificate> c =
        kz::parse_certificate(changed.data(), static_cast<kz::i32>(changed.size()));
    ASSERT_TRUE(c) << at;
    EXPECT_FALSE(signed_by(*c, *issuer)) << at;
  }
}

TEST_F(CertificateTest, SelfSigned) {
  kz::SignatureGate gate(kz::SIGNATURE_WORK_UNMETERED);
  EXPECT_TRUE(load_certificate("root")->is_self_signed(gate));
  EXPECT_TRUE(load_certificate("root-b")->is_self_signed(gate));
  EXPECT_TRUE(load_certificate("twin")->is_self_signed(gate));
  EXPECT_FALSE(load_certificate("inter")->is_self_signed(gate));
  EXPECT_FALSE(
      load_certificate("cross-b")->is_self_signed(gate));  // root-b's key, root's signature
  SharedRef<Certificate> md2 = kz::parse_certificate(fixture_view("odd/signature-md2.der"));
  EXPECT_FALSE(md2->is_self_signed(gate));
  EXPECT_EQ(md2->self_signed, 0);
}

// The valid range is open at the start and closed at the end: the second of not_before is refused
// and the next accepted, while the second of not_after is accepted and the next refused.
TEST_F(CertificateTest, ValidityIncludesTheEndButNotTheStart) {
  SharedRef<Certificate> leaf = load_certificate("leaf");
  EXPECT_FALSE(leaf->is_time_valid(JAN_1_2022));
  EXPECT_TRUE(leaf->is_time_valid(JAN_1_2022 + 1));
  EXPECT_TRUE(leaf->is_time_valid(JAN_1_2030));
  EXPECT_FALSE(leaf->is_time_valid(JAN_1_2030 + 1));
}

TEST_F(CertificateTest, TbsDigestIsComputedOnceAndShared) {
  SharedRef<Certificate> leaf = load_certificate("leaf");
  SharedRef<kz::HashContext> sha256 = kz::make_hash(kz::HASH_SHA256);
  kz::ByteView expected;
  // Computed apart from the certificate, with SHA-256 because that is the hash of the leaf's
  // signature algorithm.
  ASSERT_TRUE(kz::hash_view(*sha256, leaf->tbs, expected));

  kz::ByteView first, second;
  ASSERT_TRUE(leaf->tbs_digest(first));
  ASSERT_TRUE(leaf->tbs_digest(second));
  EXPECT_TRUE(kz::views_equal(first, expected));
  // Equal addresses, not just equal bytes, prove that the second call returned the cached digest.
  EXPECT_EQ(first.data(), second.data());
  EXPECT_EQ(leaf->digest_lock, 0u);

  // Threads racing for a fresh certificate's digest all see the same cache.
  SharedRef<Certificate> fresh = load_certificate("leaf-sha512");
  SharedRef<Certificate> inter = load_certificate("inter");
  std::vector<std::thread> threads;
  // Ints rather than bools: std::vector<bool> packs elements into shared words, so threads writing
  // neighbouring ones would race. Each thread writes its own slot, read only after the joins.
  std::vector<int> verified(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] { verified[t] = signed_by(*fresh, *inter); });
  for (auto& th : threads) th.join();
  for (int v : verified) EXPECT_TRUE(v);
  EXPECT_EQ(fresh->digest_lock, 0u);
  EXPECT_EQ(fresh->cached_tbs_digest.length(), 64);
}

// Every allocation the parse makes may fail: the result is then empty and
// nothing leaks (the fixture checks leaks after the test).
TEST_F(CertificateTest, SurvivesEveryAllocationFailure) {
  // Loaded before the loop, so that reading the fixture is not among the allocations made to fail.
  kz::ByteView der = fixture_view("pki/inter.der");
  for (kz_test::AllocationFailures failing(1000); failing.next();) {
    SharedRef<Certificate> c = failing.run([&] { return kz::parse_certificate(der); });
    // A certificate must come back exactly when no allocation failed: a hit with a result, or no
    // hit without one, is an error. The round without a hit thus also proves that the input
    // parses.
    EXPECT_NE(bool(c), failing.hit()) << "allocation " << failing.nth();
  }
}

}  // namespace
}  // namespace kz_test
