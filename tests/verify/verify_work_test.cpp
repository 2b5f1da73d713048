// Files whose unsigned parts (the certificate bag and the unsigned
// attributes, which anyone may fill) ask for more signature checks than any
// signer needs, made at test time by the fixture script (--work-shapes). Each
// is decided within the bounds of one verification, counted in RSA
// operations; those within the bounds keep the verdict they always had.

#include <memory>

#include "tests/verify/verify_fixture.h"
#include "verify/verify_image.h"

namespace {

using kz_test::JUNE_2025;
using kz_test::VerifyFixtures;

const std::string kShapes = KZ_WORK_SHAPES_DIR "/";

class VerifyWork : public VerifyFixtures {
 protected:
  // Runs one verification and keeps its verifier to read the gate from.
  kz::VerifyStatus run(const std::string& file) {
    sim::set_current_time(JUNE_2025);
    const std::u16string path = sim::widen(kShapes + file);
    kz::HostWord handle = 0;
    if (!kz::host_open_file(path.c_str(), kz::ACCESS_VERIFY, kz::DISPOSITION_EXISTING, handle))
      return kz::VerifyStatus{-100};
    kz::HostFileReader reader(handle);
    verifier_ = std::make_unique<kz::SignatureVerifier>(store_);
    verifier_->flags = kz::CHAIN_FLAGS_MODULE;
    verifier_->policy = &test_publisher_;
    return kz::run_verification(*verifier_, &reader);
  }
  void ReleaseBeforeLeakCheck() override {
    verifier_.reset();
    VerifyFixtures::ReleaseBeforeLeakCheck();
  }
  std::unique_ptr<kz::SignatureVerifier> verifier_;
};

TEST_F(VerifyWork, EveryShapeIsDecidedWithinTheBounds) {
  struct Shape {
    const char* file;
    kz::VerifyStatus result;
    kz::u32 most_operations;  // RSA public operations of the whole verification
    kz::u32 least_remembered;
  };
  // The largest key and exponent cost about half the budget: two such checks
  // at most. A genuine signature takes four (its value, the signer
  // certificate by the CA, the CA by the root, the root by itself), a failing
  // proof one more; copies of one certificate are checked once.
  const Shape shapes[] = {
      {"signer-candidates-30.dll", kz::VERIFY_WORK_LIMIT, 2, 0},
      {"signer-candidates-50.dll", kz::VERIFY_WORK_LIMIT, 0,
       0},  // more certificates than a chain uses
      {"signer-candidates-400.dll", kz::VERIFY_NOT_SIGNED, 0, 0},  // a table of more than 1 MiB
      {"signer-candidates-max.dll", kz::VERIFY_NOT_SIGNED_DATA, 0,
       0},  // more elements than a parse reads
      {"signer-twins-30.dll", kz::VERIFY_OK, 4 + 1, 29},
      {"proofs-300x300.dll", kz::VERIFY_NOT_SIGNED_DATA, 0, 0},
      {"proofs-40x40-big.dll", kz::VERIFY_WORK_LIMIT, 0, 0},
      {"proofs-5.dll", kz::VERIFY_WORK_LIMIT, 0, 0},  // more proofs than one verification examines
      {"proofs-4x30.dll", kz::VERIFY_TIMESTAMP_FAILED, 4 + 4, 4 * 29},
      {"proofs-4-big-30.dll", kz::VERIFY_WORK_LIMIT, 2, 0},
      {"proofs-4-big-max.dll", kz::VERIFY_NOT_SIGNED_DATA, 0, 0},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.file);
    EXPECT_EQ(run(s.file), s.result);
    const kz::SignatureGate& gate = verifier_->gate;
    EXPECT_LE(gate.operations(), s.most_operations);
    EXPECT_GE(gate.remembered(), s.least_remembered);
    EXPECT_LE(gate.spent(), kz::SIGNATURE_WORK_BUDGET);
    EXPECT_EQ(gate.exhausted(), s.result == kz::VERIFY_WORK_LIMIT && s.most_operations > 0);
  }
}

}  // namespace
