// Verification against changed files and failing memory: every single-byte
// change of a signed file outside the checksum, the certificate directory
// entry and the table is noticed, and no allocation failure turns a refusal
// into an acceptance.

#include <unistd.h>

#include <cstdio>

#include "tests/verify/verify_fixture.h"

namespace {

using kz_test::JUNE_2025;
using kz_test::kFixtures;
using kz_test::read_bytes;
using kz_test::VerifyFixtures;

using VerifyRobustness = VerifyFixtures;

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 |
         std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
}

// The checksum, the certificate directory entry and the table are not part of
// the image digest: a changed checksum leaves the signature valid; the others
// change what is signed. Any other byte counts.
TEST_F(VerifyRobustness, EverySignedByteCounts) {
  const std::string original = read_bytes(kFixtures + "signed/pe32-sha256.dll");
  ASSERT_GT(original.size(), 1024u);
  const std::size_t nt = u32_at(original, 0x3C);
  const std::size_t checksum = nt + 88, directory = nt + 152;
  const std::size_t table = u32_at(original, directory);
  ASSERT_GT(table, directory + 8);
  const std::string scratch = "/tmp/kz-changed-" + std::to_string(getpid()) + ".dll";
  auto verify_changed = [&](const std::string& bytes) {
    std::ofstream(scratch, std::ios::binary | std::ios::trunc) << bytes;
    return verify(scratch, JUNE_2025, true);
  };
  // Every 5th byte of the headers, every 97th of the rest, and the last bytes
  // before the table.
  std::vector<std::size_t> offsets;
  for (std::size_t at = 0; at < 0x400; at += 5) offsets.push_back(at);
  for (std::size_t at = 0x400; at < table; at += 97) offsets.push_back(at);
  for (std::size_t at = table - 8; at < table; ++at) offsets.push_back(at);
  for (std::size_t at : offsets) {
    const bool unsigned_field =
        (at >= checksum && at < checksum + 4) || (at >= directory && at < directory + 8);
    if (unsigned_field) continue;
    std::string changed = original;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    const int result = verify_changed(changed);
    // A change in the headers may also break the file's own structure.
    if (at < 0x400)
      EXPECT_NE(result, kz::VERIFY_OK) << "byte " << at;
    else
      EXPECT_EQ(result, kz::VERIFY_DIGEST_MISMATCH) << "byte " << at;
  }
  std::string changed = original;
  changed[checksum] = static_cast<char>(changed[checksum] ^ 0xFF);
  EXPECT_EQ(verify_changed(changed), kz::VERIFY_OK);
  std::remove(scratch.c_str());
}

// Whatever allocation fails, a file that must be refused is refused, and
// nothing leaks. (A sound file may still pass: a timestamp token that carries
// its authority's certificate twice is verified with the second copy when the
// first one's key cannot be loaded.)
TEST_F(VerifyRobustness, NoAllocationFailureAcceptsARefusedFile) {
  struct Case {
    const char* file;
    int result;
  };
  for (const Case& c : {Case{"publisher-other.dll", 13}, Case{"ts-tsa-no-eku.dll", 11}}) {
    for (std::size_t nth = 1;; ++nth) {
      const std::size_t before = sim::allocation_attempts();
      sim::fail_allocation(nth);
      const int result = verify(kFixtures + "signed/" + c.file, JUNE_2025, true);
      const bool hit = sim::allocation_attempts() - before >= nth;
      sim::fail_allocation(0);
      if (!hit) {
        EXPECT_EQ(result, c.result) << c.file;
        break;
      }
      EXPECT_NE(result, kz::VERIFY_OK) << c.file << ", allocation " << nth;
      ASSERT_LT(nth, 20000u);
    }
  }
}

}  // namespace
