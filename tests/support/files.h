#pragma once
// Reading whole files in tests: the files a test needs (fixtures, built
// modules) and files a test or a simulated host only looks at.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kz_test {

// The bytes of a regular file; nothing when it is missing, not a regular
// file or cannot be read to its end.
std::optional<std::string> file_contents(const std::string& path);

// The bytes of a file the test cannot do without: when it is missing or
// unreadable the test fails, naming the path, and gets no bytes.
std::string read_test_file(const std::string& path);
std::vector<std::uint8_t> read_test_file_bytes(const std::string& path);

}  // namespace kz_test
