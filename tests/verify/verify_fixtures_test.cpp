// Whole-file verification of the signed fixtures: every row of expected.tsv
// gives its result at its time.

#include <sstream>

#include "tests/verify/verify_fixture.h"

namespace {

using verify_test::kFixtures;
using verify_test::VerifyFixtures;

struct Row {
  std::string file;
  std::int64_t time;
  int result;
  bool policy;
  std::string why;
};

std::vector<Row> expected_rows() {
  std::istringstream lines(verify_test::read_bytes(kFixtures + "expected.tsv"));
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

}  // namespace
