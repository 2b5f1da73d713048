#pragma once
// The records of signatures.txt (made by fixtures/make-fixtures): keys by
// name, and signatures with the answer each must give.

#include <map>
#include <string>
#include <vector>

#include "crypto/hash_context.h"
#include "tests/crypto/fixture_file.h"
#include "tests/crypto/test_bytes.h"

namespace kz_test {

struct Signature {
  std::string key;
  kz::i32 algorithm;
  bool valid;
  Bytes digest;
  Bytes signature;
  std::string what;
};

struct KeyRecord {
  int bits;
  std::string modulus, exponent;
};

struct Fixtures {
  std::map<std::string, KeyRecord> keys;
  std::vector<Signature> signatures;
};

inline const Fixtures& fixtures() {
  static const Fixtures f = [] {
    Fixtures f;
    for (const auto& r : kz_test::read_fixture("signatures.txt")) {
      if (r[0] == "key")
        f.keys[r[1]] = {std::stoi(r[2]), r[3], r[4]};
      else
        f.signatures.push_back(
            {r[1], std::stoi(r[2]), r[3] == "1", from_hex(r[4]), from_hex(r[5]), r[6]});
    }
    return f;
  }();
  return f;
}

}  // namespace kz_test
