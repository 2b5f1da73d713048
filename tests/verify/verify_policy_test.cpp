// Key pins and the deny list on the signed fixtures: every row of
// fixtures/policy.tsv (a fixture, a pin file and a deny list made by the
// fixture script) gives its result and reason; empty lists change no row of
// expected.tsv; a denied image is decided before any signature work.

#include <sstream>

#include "tests/verify/verify_fixture.h"
#include "tools/reasons.h"
#include "tools/trust_list_file.h"
#include "verify/verify_image.h"

namespace kz_test {
namespace {

struct PolicyRow {
  std::string file;
  std::int64_t time = 0;
  std::string pins, deny;  // files of fixtures/policy, "-" for none
  int result = 0;
  std::string reason, chain_problem, proof_refused, why;
};

std::vector<PolicyRow> policy_rows() {
  std::istringstream lines(kz_test::read_test_file(kFixtures + "policy.tsv"));
  std::vector<PolicyRow> rows;
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::istringstream f(line);
    PolicyRow r;
    std::string time, result;
    std::getline(f, r.file, '\t');
    std::getline(f, time, '\t');
    std::getline(f, r.pins, '\t');
    std::getline(f, r.deny, '\t');
    std::getline(f, result, '\t');
    std::getline(f, r.reason, '\t');
    std::getline(f, r.chain_problem, '\t');
    std::getline(f, r.proof_refused, '\t');
    std::getline(f, r.why);
    r.time = std::stoll(time);
    r.result = std::stoi(result);
    rows.push_back(r);
  }
  return rows;
}

class VerifyPolicy : public VerifyFixtures {
 protected:
  // The lists of a row, read as kzverify reads them.
  void read_lists(const PolicyRow& r, kz_verify::TrustListFile& files) {
    std::string error;
    if (r.pins != "-")
      ASSERT_TRUE(files.read_key_pins(
          r.pins, kz_test::read_test_file(kFixtures + "policy/" + r.pins), error))
          << error;
    if (r.deny != "-")
      ASSERT_TRUE(files.read_deny_list(
          r.deny, kz_test::read_test_file(kFixtures + "policy/" + r.deny), error))
          << error;
  }

  // One run with the test publisher's rule and `lists`, the verifier kept.
  void run(const std::string& file, std::int64_t time, const kz::TrustLists* lists) {
    sim::set_current_time(time);
    verifier_ = std::make_unique<kz::SignatureVerifier>(store_);
    verifier_->flags = kz::CHAIN_FLAGS_MODULE;
    verifier_->policy = &test_publisher_;
    verifier_->lists = lists;
    const std::u16string path = sim::widen(kFixtures + "signed/" + file);
    kz::HostWord handle = 0;
    ASSERT_TRUE(
        kz::host_open_file(path.c_str(), kz::ACCESS_VERIFY, kz::DISPOSITION_EXISTING, handle));
    kz::HostFileReader reader(handle);
    (void)kz::run_verification(*verifier_, &reader);
  }
  void ReleaseBeforeLeakCheck() override {
    verifier_.reset();
    VerifyFixtures::ReleaseBeforeLeakCheck();
  }

  std::unique_ptr<kz::SignatureVerifier> verifier_;
};

TEST_F(VerifyPolicy, EveryRowGivesItsResultAndReason) {
  const std::vector<PolicyRow> rows = policy_rows();
  ASSERT_GT(rows.size(), 30u);
  for (const PolicyRow& r : rows) {
    SCOPED_TRACE(r.file + " pins " + r.pins + " deny " + r.deny + ": " + r.why);
    kz_verify::TrustListFile files;
    read_lists(r, files);
    run(r.file, r.time, &files.lists());
    EXPECT_EQ(kz::status_number(verifier_->status), r.result);
    EXPECT_EQ(kz_verify::explain(verifier_->report.reason).id, r.reason);
    // The library's own entry point agrees.
    EXPECT_EQ(
        kz::status_number(verify(kFixtures + "signed/" + r.file, r.time, true, &files.lists())),
        r.result);
  }
}

// Empty lists, from a file of comments or none at all, leave every verdict
// of the table as it was.
TEST_F(VerifyPolicy, EmptyListsChangeNothing) {
  kz_verify::TrustListFile files;
  std::string error;
  ASSERT_TRUE(files.read_key_pins("empty.txt",
                                  kz_test::read_test_file(kFixtures + "policy/empty.txt"), error));
  ASSERT_TRUE(files.read_deny_list("empty.txt",
                                   kz_test::read_test_file(kFixtures + "policy/empty.txt"), error));
  const kz::TrustLists none{};
  for (const ExpectedRow& r : expected_rows()) {
    SCOPED_TRACE(r.file + ": " + r.why);
    for (const kz::TrustLists* lists : {&files.lists(), &none}) {
      EXPECT_EQ(verify(kFixtures + "signed/" + r.file, r.time, r.policy, lists), r.result);
    }
  }
}

// A denied image is refused on its digest: no signature is checked, no chain
// built, whatever the signature holds.
TEST_F(VerifyPolicy, DeniedImageIsRefusedBeforeAnySignatureWork) {
  kz_verify::TrustListFile files;
  std::string error;
  ASSERT_TRUE(files.read_deny_list(
      "deny", kz_test::read_test_file(kFixtures + "policy/deny-pe32-sha256.txt"), error));
  for (const char* file : {"pe32-sha256.dll", "untrusted-root.dll", "publisher-other.dll"}) {
    SCOPED_TRACE(file);
    run(file, JUNE_2025, &files.lists());
    EXPECT_EQ(verifier_->status, kz::VERIFY_NOT_TRUSTED);
    EXPECT_EQ(verifier_->report.reason, kz::Reason::DENIED_MODULE);
    EXPECT_EQ(verifier_->gate.operations(), 0u);
    EXPECT_FALSE(verifier_->report.signer_chain_judged);
    EXPECT_FALSE(verifier_->signer_certificate);
  }
  // The same files without the list reach their signer.
  run("pe32-sha256.dll", JUNE_2025, nullptr);
  EXPECT_EQ(verifier_->status, kz::VERIFY_OK);
  EXPECT_GT(verifier_->gate.operations(), 0u);
}

// A denied certificate ends the chain's walk where it stands: the walk asks
// no signature check above it.
TEST_F(VerifyPolicy, DeniedSignerStopsTheWalkAtIt) {
  kz_verify::TrustListFile files;
  std::string error;
  ASSERT_TRUE(files.read_deny_list(
      "deny", kz_test::read_test_file(kFixtures + "policy/deny-publisher.txt"), error));
  run("pe32-sha256.dll", JUNE_2025, &files.lists());
  EXPECT_EQ(verifier_->report.reason, kz::Reason::DENIED_CERTIFICATE);
  ASSERT_TRUE(verifier_->chain_context.denied);
  EXPECT_EQ(verifier_->chain_context.denied.get(), verifier_->signer_certificate.get());
  EXPECT_EQ(verifier_->chain_context.chain->count(), 1);
  EXPECT_EQ(verifier_->gate.operations(), 1u);  // the signature over the attributes only
}

}  // namespace
}  // namespace kz_test
