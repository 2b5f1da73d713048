#pragma once
// The rows of tests/verify/fixtures/expected.tsv: file, time, result,
// publisher rule (yes/no), why.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace kz_test {

inline const std::string kFixtures = std::string(KZ_SOURCE_DIR) + "/tests/verify/fixtures/";

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ExpectedRow {
  std::string file;
  std::int64_t time;
  int result;
  bool policy;
  std::string why;
};

inline std::vector<ExpectedRow> expected_rows() {
  std::istringstream lines(read_bytes(kFixtures + "expected.tsv"));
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
    std::getline(fields, r.why);
    r.time = std::stoll(time);
    r.result = std::stoi(result);
    r.policy = policy == "yes";
    rows.push_back(r);
  }
  return rows;
}

}  // namespace kz_test
