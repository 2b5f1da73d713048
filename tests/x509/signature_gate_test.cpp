// The gate every signature check of a verification passes: answers asked
// again come from memory, the budget stops the work once spent (and is never
// given back by a remembered answer), and a spent gate checks nothing more.

#include "x509/signature_gate.h"
#include "tests/support/host_test.h"
#include "tests/x509/x509_fixtures.h"

namespace kz_test {
namespace {

using kz::SignatureAnswer;
using kz::SignatureGate;

class SignatureGateTest : public kz_test::HostTest {};

TEST_F(SignatureGateTest, AnAnswerAskedAgainComesFromMemory) {
  kz::SharedRef<kz::Certificate> leaf = load_certificate("leaf");
  kz::SharedRef<kz::Certificate> inter = load_certificate("inter");
  kz::SharedRef<kz::Certificate> root = load_certificate("root");
  SignatureGate gate(kz::SIGNATURE_WORK_UNMETERED);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(gate.verify_certificate(*leaf, *inter), SignatureAnswer::VALID);
    EXPECT_EQ(gate.verify_certificate(*leaf, *root), SignatureAnswer::INVALID);
  }
  EXPECT_EQ(gate.operations(), 2u);
  EXPECT_EQ(gate.remembered(), 4u);
  // The same certificate in another copy is the same question.
  kz::SharedRef<kz::Certificate> copy = load_certificate("leaf");
  EXPECT_EQ(gate.verify_certificate(*copy, *inter), SignatureAnswer::VALID);
  EXPECT_EQ(gate.operations(), 2u);
}

TEST_F(SignatureGateTest, ASpentBudgetChecksNothingMore) {
  kz::SharedRef<kz::Certificate> leaf = load_certificate("leaf-4096");
  kz::SharedRef<kz::Certificate> inter = load_certificate("inter-4096");
  // Another question for the same 4096-bit key (whose answer is no).
  kz::SharedRef<kz::Certificate> other = load_certificate("leaf");
  // Enough for the first 4096-bit check and not for a second one.
  SignatureGate probe(kz::SIGNATURE_WORK_UNMETERED);
  ASSERT_EQ(probe.verify_certificate(*leaf, *inter), SignatureAnswer::VALID);
  const kz::u64 one = probe.spent();
  SignatureGate gate(one + one / 2);
  EXPECT_EQ(gate.verify_certificate(*leaf, *inter), SignatureAnswer::VALID);
  EXPECT_FALSE(gate.exhausted());
  EXPECT_EQ(gate.verify_certificate(*other, *inter), SignatureAnswer::OVER_BUDGET);
  EXPECT_TRUE(gate.exhausted());
  // Once spent, even a remembered answer is not given.
  EXPECT_EQ(gate.verify_certificate(*leaf, *inter), SignatureAnswer::OVER_BUDGET);
  EXPECT_LE(gate.spent(), one + one / 2);
  EXPECT_EQ(gate.operations(), 1u);

  gate.reset(kz::SIGNATURE_WORK_BUDGET);
  EXPECT_FALSE(gate.exhausted());
  EXPECT_EQ(gate.verify_certificate(*other, *inter), SignatureAnswer::INVALID);
}

TEST_F(SignatureGateTest, AKeyWithoutAModulusVerifiesNothing) {
  SignatureGate gate(kz::SIGNATURE_WORK_UNMETERED);
  kz::SharedRef<kz::Certificate> leaf = load_certificate("leaf");
  kz::SharedRef<kz::Certificate> keyless = load_certificate("odd/key-bits-short");
  EXPECT_EQ(gate.verify_certificate(*leaf, *keyless), SignatureAnswer::INVALID);
  EXPECT_EQ(gate.operations(), 0u);
}

}  // namespace
}  // namespace kz_test
