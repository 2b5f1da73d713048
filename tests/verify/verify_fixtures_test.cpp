// Whole-file verification of the signed fixtures: every row of expected.tsv
// gives its result at its time.

#include "tests/verify/verify_fixture.h"

namespace {

using kz_test::kFixtures;
using kz_test::VerifyFixtures;

TEST_F(VerifyFixtures, EveryRowGivesItsResult) {
  const std::vector<kz_test::ExpectedRow> rows = kz_test::expected_rows();
  ASSERT_GT(rows.size(), 40u);
  for (const kz_test::ExpectedRow& r : rows)
    EXPECT_EQ(verify(kFixtures + "signed/" + r.file, r.time, r.policy), r.result)
        << r.file << ": " << r.why;
}

TEST_F(VerifyFixtures, WithoutAStoreNothingIsRead) {
  sim::clear_call_log();
  EXPECT_EQ(kz::verify_image_signature(nullptr, nullptr, nullptr), kz::VERIFY_BAD_ARGUMENT);
  EXPECT_TRUE(sim::call_log().empty());
}

}  // namespace
