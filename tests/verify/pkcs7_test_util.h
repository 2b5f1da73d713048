#pragma once
// Helpers of the PKCS#7 tests: the signed fixtures of
// tests/verify/fixtures/signed and their signature entries (found by a small
// walk of the PE headers of the test's own), and text of parsed fields.

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/types.h"

namespace kz_test {

using Bytes = std::vector<std::uint8_t>;

// The names of the fixture files (*.dll), sorted.
std::vector<std::string> signed_fixture_names();
// The bytes of signed/<name>; fails the test when the file is missing.
Bytes read_signed_fixture(const std::string& name);
// The content of the file's first signature entry: data directory 4 (a file
// offset) -> WIN_CERTIFICATE -> the bytes behind its 8-byte header. Empty
// when the file has no certificate table; fails the test when the table
// does not lie inside the file.
Bytes signature_entry(const Bytes& file);
// A wide text as 8-bit characters (the tests' texts are ASCII); "" for null.
std::string narrow(const kz::wchar* text);

}  // namespace kz_test
