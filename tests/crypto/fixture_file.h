#pragma once
// Reads the generated fixture tables (tests/crypto/fixtures/*.txt): one record
// a line, fields split at spaces, lines starting with '#' skipped.

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/hex.h"

namespace kz_test {

using Record = std::vector<std::string>;

inline std::vector<Record> read_fixture(const std::string& name) {
  std::vector<Record> records;
  std::istringstream in(
      read_test_file(std::string(KZ_SOURCE_DIR) + "/tests/crypto/fixtures/" + name));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Record r;
    for (std::string f; fields >> f;) r.push_back(f);
    records.push_back(r);
  }
  return records;
}

// Hex text of a number (any length, odd lengths allowed) as big-endian bytes.
inline std::vector<std::uint8_t> number_bytes(const std::string& hex) {
  return from_hex(hex.size() % 2 ? "0" + hex : hex);
}

}  // namespace kz_test
