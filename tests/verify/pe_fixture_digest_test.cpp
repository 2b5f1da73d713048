// The image digest of files signed by independent tools (see
// fixtures/README.md) equals the digest their signer put into the signature;
// and every allocation failing in turn ends in PE_NO_MEMORY without a leak.

#include <string>

#include "crypto/make_hash.h"
#include "tests/support/allocation_failures.h"
#include "tests/support/files.h"
#include "tests/support/hex.h"
#include "tests/verify/pe_image_test_base.h"
#include "verify/pe_image_info.h"

namespace {

using kz::ByteView;
using kz::HostFileReader;
using kz::PeImageInfo;

std::string fixture(const std::string& name) {
  return kz_test::read_test_file(std::string(KZ_SOURCE_DIR) + "/tests/verify/fixtures/signed/" +
                                 name);
}

// One DER element inside a byte range: its content.
struct Der {
  const std::uint8_t* content = nullptr;
  std::size_t length = 0;
};

// The element at p, in definite-length form, lying inside [p, end).
bool read_der(const std::uint8_t*& p, const std::uint8_t* end, Der& out) {
  if (end - p < 2) return false;
  ++p;  // tag: one byte for everything on the path
  std::size_t length = *p++;
  if (length & 0x80) {
    const int count = length & 0x7F;
    if (count == 0 || count > 4 || end - p < count) return false;
    length = 0;
    for (int i = 0; i < count; ++i) length = length << 8 | *p++;
  }
  if (static_cast<std::size_t>(end - p) < length) return false;
  out = {p, length};
  p += length;
  return true;
}

// The index-th element inside a constructed element.
bool child(Der parent, int index, Der& out) {
  const std::uint8_t* p = parent.content;
  for (int i = 0; i <= index; ++i)
    if (!read_der(p, parent.content + parent.length, out)) return false;
  return true;
}

// The digest the signer signed: ContentInfo [0] SignedData, its contentInfo,
// [0] SpcIndirectDataContent, its DigestInfo, the OCTET STRING.
std::vector<std::uint8_t> signed_image_digest(const ByteView& blob) {
  Der d{blob.data(), static_cast<std::size_t>(blob.length())};
  const std::uint8_t* p = d.content;
  const int path[] = {1, 0, 2, 1, 0, 1, 1};
  bool ok = read_der(p, d.content + d.length, d);
  for (int index : path) ok = ok && child(d, index, d);
  EXPECT_TRUE(ok) << "no SpcIndirectDataContent digest in the signature";
  return ok ? std::vector<std::uint8_t>(d.content, d.content + d.length)
            : std::vector<std::uint8_t>{};
}

kz::i32 algorithm_for(std::size_t digest_length) {
  switch (digest_length) {
    case 16:
      return kz::HASH_MD5;
    case 20:
      return kz::HASH_SHA1;
    case 32:
      return kz::HASH_SHA256;
    case 48:
      return kz::HASH_SHA384;
    case 64:
      return kz::HASH_SHA512;
  }
  return kz::HASH_NONE;
}

class PeFixtureDigestTest : public kz_test::PeImageTestBase {};

TEST_F(PeFixtureDigestTest, DigestEqualsTheSignedDigest) {
  struct Case {
    const char* file;
    bool matches;
    bool extra_data;
  } cases[] = {
      {"pe32-md5.dll", true, false},
      {"pe32-sha1.dll", true, false},
      {"pe32-sha256.dll", true, false},
      {"pe32-sha384.dll", true, false},
      {"pe32-sha512.dll", true, false},
      {"pe32plus-md5.dll", true, false},
      {"pe32plus-sha256.dll", true, false},
      {"checksum-changed.dll", true, false},   // the checksum is not hashed
      {"entry-pad-7-zeros.dll", true, false},  // padding inside the entry
      {"second-entry.dll", true, true},
      {"code-changed.dll", false, false},
      {"data-after-table.dll", false, true},  // the appended bytes are hashed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    HostFileReader reader(open_bytes(fixture(c.file), c.file));
    PeImageInfo info;
    ByteView blob, digest;
    ASSERT_EQ(info.read_signature_blob(&reader, blob), kz::PE_OK);
    const std::vector<std::uint8_t> expected = signed_image_digest(blob);
    kz::SharedRef<kz::HashContext> hash = kz::make_hash(algorithm_for(expected.size()));
    ASSERT_TRUE(hash);
    ASSERT_EQ(info.compute_image_digest(&reader, hash.get(), digest), kz::PE_OK);
    const std::vector<std::uint8_t> got(digest.data(), digest.data() + digest.length());
    if (c.matches)
      EXPECT_EQ(kz_test::to_hex(got), kz_test::to_hex(expected));
    else
      EXPECT_NE(kz_test::to_hex(got), kz_test::to_hex(expected));
    EXPECT_EQ(info.extra_data, c.extra_data ? 1 : 0);
  }
}

TEST_F(PeFixtureDigestTest, UnsignedFileHasNoSignatureButADigest) {
  HostFileReader reader(open_bytes(fixture("unsigned.dll")));
  PeImageInfo info;
  ByteView blob, digest;
  kz::SharedRef<kz::HashContext> hash = kz::make_hash(kz::HASH_SHA256);
  ASSERT_TRUE(hash);
  EXPECT_EQ(info.read_signature_blob(&reader, blob), kz::PE_NO_SIGNATURE);
  EXPECT_EQ(info.compute_image_digest(&reader, hash.get(), digest), kz::PE_OK);
  EXPECT_EQ(digest.length(), 32);
  EXPECT_EQ(info.extra_data, 0);
}

TEST_F(PeFixtureDigestTest, EveryFailedAllocationGivesNoMemoryAndLeaksNothing) {
  HostFileReader reader(open_bytes(fixture("pe32-sha256.dll")));
  kz::SharedRef<kz::HashContext> hash = kz::make_hash(kz::HASH_SHA256);
  ASSERT_TRUE(hash);
  const std::size_t blocks_before = sim::memory_stats().live_blocks;
  for (bool digest : {false, true}) {
    std::size_t failed = 0;
    for (kz_test::AllocationFailures failing; failing.next();) {
      SCOPED_TRACE(std::string(digest ? "digest" : "signature") + ", allocation " +
                   std::to_string(failing.nth()));
      PeImageInfo info;
      ByteView out;
      hash->init();
      const kz::PeCode code = failing.run([&] {
        return digest ? info.compute_image_digest(&reader, hash.get(), out)
                      : info.read_signature_blob(&reader, out);
      });
      out.clear();
      EXPECT_EQ(sim::memory_stats().live_blocks, blocks_before);
      if (code == kz::PE_OK) continue;
      EXPECT_EQ(code, kz::PE_NO_MEMORY);
      ++failed;
    }
    EXPECT_GE(failed, 1u) << "an allocation was made and failed";
  }
}

}  // namespace
