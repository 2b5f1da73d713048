#pragma once
// The rows of tests/verify/fixtures/expected.tsv: file, time, result,
// publisher rule (yes/no), kzverify's reason, chain problem and refused proof,
// why.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "verify/verify_status.h"

namespace kz {
// Results print as the loader's numbers.
inline void PrintTo(VerifyStatus status, std::ostream* out) { *out << status_number(status); }
}  // namespace kz

namespace kz_test {

inline const std::string kFixtures = std::string(KZ_SOURCE_DIR) + "/tests/verify/fixtures/";

struct ExpectedRow {
  std::string file;
  std::int64_t time;
  kz::VerifyStatus result;
  bool policy;
  // What kzverify says (ids of its --help; "-" for none).
  std::string reason, chain_problem, proof_refused;
  std::string why;
};

inline std::vector<ExpectedRow> expected_rows() {
  std::istringstream lines(read_test_file(kFixtures + "expected.tsv"));
  std::vector<ExpectedRow> rows;
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    ExpectedRow r;
    std::string time, result, policy;
    std::getline(fields, r.file, '\t');
    std::getline(fields, time, '\t');
    std::getline(fields, result, '\t');
    std::getline(fields, policy, '\t');
    std::getline(fields, r.reason, '\t');
    std::getline(fields, r.chain_problem, '\t');
    std::getline(fields, r.proof_refused, '\t');
    std::getline(fields, r.why);
    r.time = std::stoll(time);
    r.result = kz::VerifyStatus{std::stoi(result)};
    r.policy = policy == "yes";
    rows.push_back(r);
  }
  return rows;
}

}  // namespace kz_test
