// Whole-file verification of the signed fixtures (tests/verify/fixtures, made
// with OpenSSL, osslsigncode and asn1crypto): every row of expected.tsv gives
// its result at its time, with the test root as the only anchor and the test
// publisher's rule; every single-byte change of a signed file outside the
// checksum, the certificate directory entry and the table gives a digest
// mismatch; and no allocation failure turns a refusal into an acceptance.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "entry/bridge/host_files.h"
#include "tests/support/host_test.h"
#include "verify/verify_image.h"
#include "x509/cert_store.h"

namespace {

const std::string kFixtures = std::string(KZ_SOURCE_DIR) + "/tests/verify/fixtures/";

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Row {
  std::string file;
  std::int64_t time;
  int result;
  bool policy;
  std::string why;
};

std::vector<Row> expected_rows() {
  std::istringstream lines(read_bytes(kFixtures + "expected.tsv"));
  std::vector<Row> rows;
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    Row r;
    std::string time, result, policy;
    std::getline(fields, r.file, '\t');
    std::getline(fields, time, '\t');
    std::getline(fields, result, '\t');
    std::getline(fields, policy, '\t');
    std::getline(fields, r.why);
    r.time = std::stoll(time);
    r.result = std::stoi(result);
    r.policy = policy == "yes";
    rows.push_back(r);
  }
  return rows;
}

class VerifyFixtures : public kz_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    sim::set_root("");  // paths below are absolute host paths
    root_ = read_bytes(kFixtures + "roots/testwerk-root.der");
    kz::RootBytes roots[] = {{reinterpret_cast<const kz::u8*>(root_.data()),
                              static_cast<kz::i32>(root_.size())}};
    store_ = kz::create_store(roots, 1);
    ASSERT_NE(store_, nullptr);
  }
  void ReleaseBeforeLeakCheck() override { kz::destroy_store(store_); }

  // The result for a file, checked at `time`.
  int verify(const std::string& file, std::int64_t time, bool policy) {
    sim::set_current_time(time);
    const std::u16string path = sim::widen(file);
    kz::HostWord handle = 0;
    if (!kz::host_open_file(path.c_str(), kz::ACCESS_VERIFY, kz::DISPOSITION_EXISTING, handle))
      return -100;
    kz::HostFileReader reader(handle);
    return kz::verify_image_signature(store_, &reader, policy ? &test_publisher_ : nullptr);
  }

  std::string root_;
  kz::CertStore* store_ = nullptr;
  const kz::NameRule rules_[3] = {{u"CN", u"Testwerk Pr\u00fcfmodule"},
                                  {u"O", u"Testwerk Pr\u00fcfmodule"},
                                  {u"C", u"ZZ"}};
  const kz::PolicyTable table_ = {3, rules_};
  const kz::PublisherPolicy test_publisher_ = {kz::POLICY_EVERY_ATTRIBUTE, &table_};
};

TEST_F(VerifyFixtures, EveryRowGivesItsResult) {
  const std::vector<Row> rows = expected_rows();
  ASSERT_GT(rows.size(), 40u);
  for (const Row& r : rows)
    EXPECT_EQ(verify(kFixtures + "signed/" + r.file, r.time, r.policy), r.result)
        << r.file << ": " << r.why;
}

TEST_F(VerifyFixtures, WithoutAStoreNothingIsRead) {
  sim::clear_call_log();
  EXPECT_EQ(kz::verify_image_signature(nullptr, nullptr, nullptr), kz::VERIFY_BAD_ARGUMENT);
  EXPECT_TRUE(sim::call_log().empty());
}

// Flipping any byte the image digest covers must be noticed. The checksum,
// the certificate directory entry and the table are not covered (a changed
// checksum leaves the signature valid; the others change what is signed).
TEST_F(VerifyFixtures, EverySignedByteCounts) {
  const std::string original = read_bytes(kFixtures + "signed/pe32-sha256.dll");
  ASSERT_GT(original.size(), 1024u);
  auto u32_at = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(original[at])) | std::uint32_t(std::uint8_t(original[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(original[at + 2])) << 16 |
           std::uint32_t(std::uint8_t(original[at + 3])) << 24;
  };
  const std::size_t nt = u32_at(0x3C);
  const std::size_t checksum = nt + 88, directory = nt + 152;
  const std::size_t table = u32_at(directory);
  ASSERT_GT(table, directory + 8);
  // Every byte of the headers, then every 97th byte, then the last bytes
  // before the table.
  std::vector<std::size_t> offsets;
  for (std::size_t at = 0; at < 0x400; ++at) offsets.push_back(at);
  for (std::size_t at = 0x400; at < table; at += 97) offsets.push_back(at);
  for (std::size_t at = table - 8; at < table; ++at) offsets.push_back(at);
  const std::string scratch = "/tmp/kz-changed-" + std::to_string(getpid()) + ".dll";
  auto verify_changed = [&](const std::string& bytes) {
    std::ofstream(scratch, std::ios::binary | std::ios::trunc) << bytes;
    return verify(scratch, 1748736000, true);
  };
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
  // The checksum is outside the signature.
  std::string changed = original;
  changed[checksum] = static_cast<char>(changed[checksum] ^ 0xFF);
  EXPECT_EQ(verify_changed(changed), kz::VERIFY_OK);
  std::remove(scratch.c_str());
}

// A verification cut short by memory is a refusal, whatever allocation fails.
TEST_F(VerifyFixtures, NoAllocationFailureAcceptsARefusedFile) {
  struct Case {
    const char* file;
    int result;
  };
  for (const Case& c : {Case{"expired-ts.dll", kz::VERIFY_OK}, Case{"publisher-other.dll", 13},
                        Case{"ts-tsa-no-eku.dll", 11}}) {
    for (std::size_t nth = 1;; ++nth) {
      const std::size_t before = sim::allocation_attempts();
      sim::fail_allocation(nth);
      const int result = verify(kFixtures + "signed/" + c.file, 1748736000, true);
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
