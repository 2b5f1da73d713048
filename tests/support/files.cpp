/*
 * Reads whole files into memory in three layers: file_contents reports failure as an empty
 * optional, read_test_file turns that into a recorded test failure, and read_test_file_bytes
 * copies its result into a vector.
 */
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace kz_test {

std::optional<std::string> file_contents(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  // An empty file passes, since reading zero bytes succeeds; a file that shrank after it was
  // measured fails.
  if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
    return std::nullopt;
  return bytes;
}

std::string read_test_file(const std::string& path) {
  std::optional<std::string> bytes = file_contents(path);
  if (!bytes) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  return *std::move(bytes);
}

std::vector<std::uint8_t> read_test_file_bytes(const std::string& path) {
  const std::string bytes = read_test_file(path);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace kz_test
