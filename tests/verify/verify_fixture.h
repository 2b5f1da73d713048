#pragma once
// The signed fixtures of tests/verify/fixtures (made with OpenSSL,
// osslsigncode and asn1crypto) and a verifier set up as the test-PKI loader
// is: the test root as the only anchor, the test publisher's rule.

#include <sstream>
#include <string>
#include <vector>

#include "bridge/host_files.h"
#include "tests/support/host_test.h"
#include "tests/support/test_times.h"
#include "tests/verify/expected_rows.h"
#include "verify/verify_image.h"
#include "x509/cert_store.h"

namespace kz_test {

// The publisher the fixture script signs as, from its own file.
struct TestPublisher {
  std::u16string name, country;
};
inline TestPublisher read_test_publisher() {
  TestPublisher publisher;
  std::istringstream lines(read_test_file(kFixtures + "pki/publisher.txt"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("name=", 0) == 0) publisher.name = sim::widen(line.substr(5));
    if (line.rfind("country=", 0) == 0) publisher.country = sim::widen(line.substr(8));
  }
  EXPECT_FALSE(publisher.name.empty() || publisher.country.empty()) << "pki/publisher.txt";
  return publisher;
}

class VerifyFixtures : public kz_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    sim::set_root("");  // paths below are absolute host paths
    root_ = read_test_file(kFixtures + "roots/testwerk-root.der");
    kz::RootBytes roots[] = {
        {reinterpret_cast<const kz::u8*>(root_.data()), static_cast<kz::i32>(root_.size())}};
    store_ = kz::create_store(roots, 1);
    ASSERT_NE(store_, nullptr);
  }
  void ReleaseBeforeLeakCheck() override { kz::destroy_store(store_); }

  // The result for a file, checked at `time` (with these key pins and deny
  // list; none by default).
  kz::VerifyStatus verify(const std::string& file, std::int64_t time, bool policy,
                          const kz::TrustLists* lists = nullptr) {
    sim::set_current_time(time);
    const std::u16string path = sim::widen(file);
    kz::HostWord handle = 0;
    if (!kz::host_open_file(path.c_str(), kz::ACCESS_VERIFY, kz::DISPOSITION_EXISTING, handle))
      return kz::VerifyStatus{-100};
    kz::HostFileReader reader(handle);
    return kz::verify_image_signature(store_, &reader, policy ? &test_publisher_ : nullptr, lists);
  }

  std::string root_;
  kz::CertStore* store_ = nullptr;
  const TestPublisher publisher_ = read_test_publisher();
  const kz::NameRule rules_[3] = {{u"CN", publisher_.name.c_str()},
                                  {u"O", publisher_.name.c_str()},
                                  {u"C", publisher_.country.c_str()}};
  const kz::PolicyTable table_ = {3, rules_};
  const kz::PublisherPolicy test_publisher_ = {kz::POLICY_EVERY_ATTRIBUTE, &table_};
};

}  // namespace kz_test
