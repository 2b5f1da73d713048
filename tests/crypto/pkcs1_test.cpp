// PKCS #1 v1.5 verification against OpenSSL's signatures and crafted blocks
// (signatures.txt, made by fixtures/make-fixtures).

#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/digest_info.h"
#include "crypto/make_hash.h"
#include "crypto/pkcs1.h"
#include "tests/crypto/rsa_test_support.h"
#include "tests/crypto/signature_fixtures.h"
#include "tests/support/host_test.h"

namespace kz_test {
namespace {

// Each helper call starts from the fixture records: key() builds a new key object from a record,
// verify() passes octets through the algorithm-number entry point, and find() picks a signature
// record by its label.
class Pkcs1 : public kz_test::HostTest {
 protected:
  // An unknown name makes at() throw. load_rsa_key reports a failed load as a test failure but
  // still returns the key, so the callers' ASSERT_TRUE(k) stops only on a null key.
  kz::SharedRef<kz::RsaPublicKey> key(const std::string& name) {
    const KeyRecord& k = fixtures().keys.at(name);
    return kz_test::load_rsa_key(k.bits, k.modulus, k.exponent);
  }

  bool verify(const kz::SharedRef<kz::RsaPublicKey>& k, const Bytes& digest, kz::i32 algorithm,
              const Bytes& signature) {
    return kz::verify_rsa_signature(k.get(), view_of(digest), algorithm, view_of(signature));
  }

  const Signature& find(const std::string& what) {
    for (const auto& s : fixtures().signatures)
      if (s.what == what) return s;
    // The failure is recorded without stopping the test, so some record must be returned; front()
    // needs a list that is not empty.
    ADD_FAILURE() << "no fixture " << what;
    return fixtures().signatures.front();
  }
};

// Every record, through both entry points: OpenSSL's signatures for 384 to
// 4096 bits, e = 3 and 65537, every hash, both block forms; and blocks that
// must fail (padding run of 7, MD2, forgeries, a digest too long for the key).
TEST_F(Pkcs1, EveryFixtureGivesItsExpectedAnswer) {
  // Without this floor, an empty or truncated file would let the loop pass with little or nothing
  // checked.
  ASSERT_GT(fixtures().signatures.size(), 70u) << "signatures.txt missing or short";
  for (const auto& s : fixtures().signatures) {
    SCOPED_TRACE(s.key + " " + s.what);
    auto k = key(s.key);
    ASSERT_TRUE(k);
    // Compared with the recorded answer, so a block that is accepted when it should be refused
    // fails the test as well.
    EXPECT_EQ(verify(k, s.digest, s.algorithm, s.signature), s.valid);
  }
}

// The refused crafted blocks are genuine RSA signatures of blocks holding the
// digest: what refuses them is the block check, not the arithmetic.
TEST_F(Pkcs1, CraftedBlocksCarryTheDigest) {
  for (const char* what :
       {"garbage-after-digest", "wrong-oid", "oid-one-arc-off", "extra-parameters",
        "parameters-absent", "long-form-length", "bare-digest-with-garbage", "garbage-in-padding",
        "block-type-2", "padding-run-of-7", "cube-root-short-padding",
        "cube-root-full-padding-then-garbage"}) {
    const Signature& s = find(what);
    auto k = key(s.key);
    ASSERT_TRUE(k);
    kz::ByteView m;
    // Recovers the block from the signature by the key operation alone, with no padding or
    // DigestInfo check in between.
    ASSERT_TRUE(k->public_operation(view_of(s.signature), m)) << what;
    Bytes block = bytes_of(m);
    EXPECT_NE(std::search(block.begin(), block.end(), s.digest.begin(), s.digest.end()),
              block.end())
        << what;
  }
}

TEST_F(Pkcs1, AnyChangedOctetFails) {
  for (const char* what : {"sha256-digestinfo", "sha1-bare", "md5-digestinfo"}) {
    const Signature& s = find(what);
    auto k = key(s.key);
    ASSERT_TRUE(k);
    // The unchanged pair has to verify first; otherwise the refusals below could have some other
    // cause than the flipped bit.
    ASSERT_TRUE(verify(k, s.digest, s.algorithm, s.signature)) << what;
    // First, middle and last octet: 0, 16 and 31 for a 32-octet digest.
    for (std::size_t i : {std::size_t{0}, s.digest.size() / 2, s.digest.size() - 1}) {
      Bytes d = s.digest;
      d[i] ^= 0x01;
      EXPECT_FALSE(verify(k, d, s.algorithm, s.signature)) << what << " digest octet " << i;
    }
    // Starts at octet 1: flipping the top bit of octet 0 could lift the number above the modulus,
    // which is a refusal for range and not for the block.
    for (std::size_t i : {std::size_t{1}, s.signature.size() / 2, s.signature.size() - 1}) {
      Bytes sig = s.signature;
      sig[i] ^= 0x80;
      EXPECT_FALSE(verify(k, s.digest, s.algorithm, sig)) << what << " signature octet " << i;
    }
  }
}

TEST_F(Pkcs1, SignatureLengthsAroundTheModulus) {
  const Signature& s = find("leading-zero-octet");
  auto k = key(s.key);
  ASSERT_TRUE(k);
  ASSERT_EQ(s.signature.size(), 256u);
  // The zero first octet is what lets the next step drop it without changing the number.
  ASSERT_EQ(s.signature[0], 0);
  EXPECT_TRUE(verify(k, s.digest, s.algorithm, s.signature)) << "k octets, first zero";

  Bytes shorter(s.signature.begin() + 1, s.signature.end());
  EXPECT_TRUE(verify(k, s.digest, s.algorithm, shorter)) << "k - 1 octets";

  Bytes zeros_in_front = s.signature;
  zeros_in_front.insert(zeros_in_front.begin(), 2, 0);
  // RsaPublicKey::public_operation refuses input longer than the key even when the extra octet is
  // zero (see InputsOutsideTheKeyAreRefused), so verification has to drop the leading zeros before
  // it calls it.
  EXPECT_TRUE(verify(k, s.digest, s.algorithm, zeros_in_front)) << "k + 2 octets, zeros";

  Bytes longer = s.signature;
  // This adds 2^2048 to the number, which puts it above any 2048-bit modulus.
  longer.insert(longer.begin(), 1, 0x01);
  EXPECT_FALSE(verify(k, s.digest, s.algorithm, longer)) << "k + 1 octets, first not zero";

  const KeyRecord& rec = fixtures().keys.at(s.key);
  Bytes modulus = kz_test::number_bytes(rec.modulus);
  EXPECT_FALSE(verify(k, s.digest, s.algorithm, modulus)) << "signature equal to the modulus";
  // Zero is below the modulus, but 0^e is 0, and an all-zero block lacks the 01 octet that a valid
  // block has in second place.
  EXPECT_FALSE(verify(k, s.digest, s.algorithm, Bytes(256, 0))) << "all zeros";
  EXPECT_FALSE(verify(k, s.digest, s.algorithm, Bytes())) << "empty";
}

TEST_F(Pkcs1, DigestOfTheWrongSizeFails) {
  const Signature& s = find("sha256-digestinfo");
  auto k = key(s.key);
  ASSERT_TRUE(k);
  // Twenty octets is the length of a SHA-1 digest, so the size has to be judged by the algorithm
  // passed in, not by whether some hash has that length.
  Bytes twenty(s.digest.begin(), s.digest.begin() + 20);
  Bytes one_more = s.digest;
  one_more.push_back(0);
  // Read just before the call, so that the difference counts this one verification.
  const std::size_t before = sim::allocation_attempts();
  EXPECT_FALSE(verify(k, twenty, kz::HASH_SHA256, s.signature));
  EXPECT_LT(sim::allocation_attempts() - before, 8u) << "refused before any arithmetic";
  EXPECT_FALSE(verify(k, one_more, kz::HASH_SHA256, s.signature));
  EXPECT_FALSE(verify(k, Bytes(), kz::HASH_SHA256, s.signature));
}

TEST_F(Pkcs1, MissingPartsFail) {
  const Signature& s = find("sha256-digestinfo");
  auto k = key(s.key);
  ASSERT_TRUE(k);
  auto sha256 = kz::make_hash(kz::HASH_SHA256);
  ASSERT_TRUE(sha256);
  // All parts present: the control for the two null cases below. pkcs1_verify takes the hash
  // object itself, where verify() takes an algorithm number.
  EXPECT_TRUE(kz::pkcs1_verify(k.get(), sha256.get(), view_of(s.digest), view_of(s.signature)));
  EXPECT_FALSE(kz::pkcs1_verify(nullptr, sha256.get(), view_of(s.digest), view_of(s.signature)));
  EXPECT_FALSE(kz::pkcs1_verify(k.get(), nullptr, view_of(s.digest), view_of(s.signature)));
  // MD2 has a constant of its own but is refused just like the numbers 8 and -1.
  for (kz::i32 algorithm : {kz::i32{kz::HASH_MD2}, 8, -1})
    EXPECT_FALSE(verify(k, s.digest, algorithm, s.signature)) << algorithm;

  auto unloaded = kz::make_rsa_public_key();
  // The key has a size but load_key was never called, so there is no modulus to compute with.
  ASSERT_TRUE(unloaded && unloaded->set_key_size(2048));
  EXPECT_FALSE(verify(unloaded, s.digest, kz::HASH_SHA256, s.signature));
}

TEST_F(Pkcs1, BlocksAsRfc8017BuildsThem) {
  struct Case {
    kz::i32 algorithm;
    const char* prefix;  // DigestInfo before the digest
  };
  // The last prefix octet is the digest length and the second counts all that follows it: for
  // SHA-256, 0x20 is 32, and 0x31 is 49, the 17 remaining prefix octets plus the digest.
  const Case cases[] = {
      {kz::HASH_MD5, "3020300c06082a864886f70d020505000410"},
      {kz::HASH_SHA1, "3021300906052b0e03021a05000414"},
      {kz::HASH_SHA224, "302d300d06096086480165030402040500041c"},
      {kz::HASH_SHA256, "3031300d060960864801650304020105000420"},
      {kz::HASH_SHA384, "3041300d060960864801650304020205000430"},
      {kz::HASH_SHA512, "3051300d060960864801650304020305000440"},
  };
  for (const auto& c : cases) {
    auto hash = kz::make_hash(c.algorithm);
    ASSERT_TRUE(hash);
    // The block builder takes the digest as given, so arbitrary octets of the right length will
    // do; nothing is hashed here.
    const Bytes digest = kz_test::pseudo_random_bytes(hash->digest_size(), c.algorithm);
    const int k = 256;
    kz::ByteView with, bare;
    ASSERT_TRUE(kz::build_pkcs1_block(*hash, view_of(digest), k, true, with));
    ASSERT_TRUE(kz::build_pkcs1_block(*hash, view_of(digest), k, false, bare));
    const std::string t_with = c.prefix + to_hex(digest);
    const std::string t_bare = to_hex(digest);
    auto block = [&](const std::string& t) {
      // Three octets are fixed (00, 01 and the 00 before t), and FF fills the rest. SHA-256 with
      // its prefix has t = 51 octets, so k = 256 leaves 202 octets of FF, or 404 digits.
      return "0001" + std::string(2 * (k - t.size() / 2 - 3), 'f') + "00" + t;
    };
    EXPECT_EQ(to_hex(bytes_of(with)), block(t_with)) << c.algorithm;
    EXPECT_EQ(to_hex(bytes_of(bare)), block(t_bare)) << c.algorithm;
  }

  // A key too short for the block: still at least 8 0xFF octets, so the block
  // is longer than k and can never match.
  auto sha512 = kz::make_hash(kz::HASH_SHA512);
  ASSERT_TRUE(sha512);
  const Bytes digest(64, 0xAB);
  // The last value is where a plain 32-bit k - 83 - 3 would overflow, so the padding length must
  // not be worked out that way.
  for (int k : {48, 0, -5, -0x7FFFFFFF}) {
    kz::ByteView out;
    ASSERT_TRUE(kz::build_pkcs1_block(*sha512, view_of(digest), k, true, out)) << k;
    EXPECT_EQ(out.length(), 19 + 64 + 8 + 3) << k;
  }
  kz::ByteView out;
  EXPECT_FALSE(kz::build_pkcs1_block(*sha512, view_of(Bytes(63, 1)), 256, true, out));
  // 2048 octets is 16384 bits, the largest size RsaPublicKey accepts; one octet more is refused
  // below.
  EXPECT_TRUE(kz::build_pkcs1_block(*sha512, view_of(digest), 2048, true, out));
  EXPECT_EQ(out.length(), 2048);
  EXPECT_FALSE(kz::build_pkcs1_block(*sha512, view_of(digest), 2049, true, out))
      << "longer than the largest key";
  EXPECT_FALSE(kz::build_pkcs1_block(*sha512, view_of(digest), 0x7FFFFFFF, false, out));
}

}  // namespace
}  // namespace kz_test
