// Verification against changed files and failing memory: every single-byte
// change of a signed file outside the checksum, the certificate directory
// entry and the table is noticed, and no allocation failure turns a refusal
// into an acceptance.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "host/pe_builder.h"
#include "tests/support/allocation_failures.h"
#include "tests/verify/verify_fixture.h"

namespace {

using kz_test::JUNE_2025;
using kz_test::kFixtures;
using kz_test::read_test_file;
using kz_test::VerifyFixtures;

using VerifyRobustness = VerifyFixtures;

// Where a signed file's checksum, certificate directory entry and
// certificate table lie, found through its own headers.
struct SignatureFields {
  std::size_t checksum = 0, directory = 0, table = 0;
  std::uint32_t entry_length = 0;  // of the table's first entry
};
SignatureFields signature_fields(const std::string& file) {
  std::vector<std::uint8_t> bytes(file.begin(), file.end());
  const sim::PeBuilder pe(bytes);
  const sim::FieldReader fields(bytes);
  SignatureFields s;
  s.checksum = pe.checksum();
  s.directory = pe.directory_entry(kz::DIRECTORY_CERTIFICATE);
  std::uint32_t table = 0;
  EXPECT_TRUE(fields.u32(s.directory, table) &&
              fields.u32(std::uint64_t{table} + sim::CERTIFICATE_LENGTH, s.entry_length));
  s.table = table;
  return s;
}

// The checksum, the certificate directory entry and the table are not part of
// the image digest: a changed checksum leaves the signature valid; the others
// change what is signed. Any other byte counts.
TEST_F(VerifyRobustness, EverySignedByteCounts) {
  const std::string original = read_test_file(kFixtures + "signed/pe32-sha256.dll");
  ASSERT_GT(original.size(), 1024u);
  const SignatureFields fields = signature_fields(original);
  const std::size_t checksum = fields.checksum, directory = fields.directory, table = fields.table;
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
    const kz::VerifyStatus result = verify_changed(changed);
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
// first one's key cannot be loaded.) One file per kind of refusal: the
// publisher, a proof, an element nobody signed, duplicated signed attributes,
// and the chain rules.
TEST_F(VerifyRobustness, NoAllocationFailureAcceptsARefusedFile) {
  struct Case {
    const char* file;
    kz::VerifyStatus result;
  };
  for (const Case& c : {Case{"publisher-other.dll", kz::VERIFY_PUBLISHER_MISMATCH},
                        Case{"ts-tsa-no-eku.dll", kz::VERIFY_TIMESTAMP_FAILED},
                        Case{"stray-after-signer-infos.dll", kz::VERIFY_EXTRA_DATA},
                        Case{"attr-two-digests.dll", kz::VERIFY_NO_SIGNER_CERT},
                        Case{"rule-deep.dll", kz::VERIFY_NOT_TRUSTED}}) {
    for (kz_test::AllocationFailures failing(20000); failing.next();) {
      const kz::VerifyStatus result =
          failing.run([&] { return verify(kFixtures + "signed/" + c.file, JUNE_2025, true); });
      if (!failing.hit())
        EXPECT_EQ(result, c.result) << c.file;
      else
        EXPECT_NE(result, kz::VERIFY_OK) << c.file << ", allocation " << failing.nth();
    }
  }
}

// The file with its signature entry holding only the first `n` bytes of
// `blob`, zero-padded to a multiple of 8 (so the file's size, and with it the
// image digest, stays as signed).
std::string with_cut_signature(const std::string& file, const std::string& blob, std::size_t n) {
  const std::size_t table = signature_fields(file).table;
  const std::size_t padded = (n + 7) / 8 * 8;
  const std::uint32_t length = static_cast<std::uint32_t>(sim::CERTIFICATE_ENTRY_HEADER + padded);
  std::vector<std::uint8_t> out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(table));
  out.resize(table + length, 0);
  std::copy(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(n),
            out.begin() + static_cast<std::ptrdiff_t>(table + sim::CERTIFICATE_ENTRY_HEADER));
  sim::PeBuilder(out)
      .certificate_entry(static_cast<std::uint32_t>(table), length, sim::CERTIFICATE_SIGNED_DATA)
      .directory(kz::DIRECTORY_CERTIFICATE, static_cast<std::uint32_t>(table), length);
  return std::string(out.begin(), out.end());
}

// A signature cut short anywhere is refused; cut behind its ContentInfo (in
// its padding) it is the signature it was. Every length near both ends, and
// every 13th in between.
TEST_F(VerifyRobustness, EveryCutOfTheSignatureIsRefused) {
  const std::string scratch = "/tmp/kz-cut-" + std::to_string(getpid()) + ".dll";
  for (const char* name :
       {"pe32-sha256.dll", "expired-cs-sha1.dll", "stray-in-signer-identifier.dll", "rule-deep.dll",
        "cert-time-trailing.dll", "ts-gentime-trailing.dll"}) {
    SCOPED_TRACE(name);
    const std::string file = read_test_file(kFixtures + "signed/" + name);
    const SignatureFields fields = signature_fields(file);
    ASSERT_EQ(fields.table + fields.entry_length, file.size());
    const std::string blob = file.substr(fields.table + sim::CERTIFICATE_ENTRY_HEADER,
                                         fields.entry_length - sim::CERTIFICATE_ENTRY_HEADER);
    std::ofstream(scratch, std::ios::binary | std::ios::trunc) << file;
    const kz::VerifyStatus whole = verify(scratch, JUNE_2025, true);
    // The ContentInfo's own length: its header is 30 82 hi lo.
    ASSERT_EQ(std::uint8_t(blob[0]), 0x30);
    ASSERT_EQ(std::uint8_t(blob[1]), 0x82);
    const std::size_t element =
        4 + (std::size_t(std::uint8_t(blob[2])) << 8) + std::uint8_t(blob[3]);
    for (std::size_t n = 0; n <= blob.size(); ++n) {
      if (n > 64 && n + 64 < element && n % 13 != 0) continue;
      std::ofstream(scratch, std::ios::binary | std::ios::trunc)
          << with_cut_signature(file, blob, n);
      const kz::VerifyStatus result = verify(scratch, JUNE_2025, true);
      if (n >= element)
        EXPECT_EQ(result, whole) << "cut at " << n;
      else
        EXPECT_NE(result, kz::VERIFY_OK) << "cut at " << n;
    }
  }
  std::remove(scratch.c_str());
}

}  // namespace
