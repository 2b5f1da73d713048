/*
 * Lists and loads the signed fixtures and cuts the first signature entry out of a PE file.
 * signature_entry goes from the PE header offset to the optional header, whose magic decides where
 * the data directories start, and from there to the certificate table; read_le checks the bounds
 * of each field. A malformed file ends in fail, which records a test failure and returns empty
 * bytes, while a file without a table gives empty bytes and no failure.
 */
#include "tests/verify/pkcs7_test_util.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <algorithm>

#include "tests/support/files.h"

namespace kz_test {
namespace {

const std::string kSignedDir = std::string(KZ_SOURCE_DIR) + "/tests/verify/fixtures/signed/";

constexpr std::size_t kPeOffsetField = 0x3C;
constexpr std::size_t kCoffHeaderSize = 20;
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::size_t kPe32Directories = 96;
constexpr std::size_t kPe32PlusDirectories = 112;
constexpr std::size_t kSecurityDirectory = 4;
constexpr std::size_t kWinCertificateHeader = 8;

// A little-endian field of n bytes; false when it lies outside the file.
bool read_le(const Bytes& file, std::size_t at, std::size_t n, std::uint32_t& out) {
  // Comparing n with the space left avoids at + n, which could overflow.
  if (at > file.size() || n > file.size() - at) return false;
  out = 0;
  // Starts at the highest byte: 0B 01 gives 0x01, then 0x10B.
  for (std::size_t i = n; i > 0; --i) out = out << 8 | file[at + i - 1];
  return true;
}

Bytes fail(const char* why) {
  ADD_FAILURE() << why;
  return Bytes();
}

}  // namespace

std::vector<std::string> signed_fixture_names() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(kSignedDir.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0) names.push_back(name);
    }
    closedir(dir);
  }
  // readdir promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

Bytes read_signed_fixture(const std::string& name) {
  return read_test_file_bytes(kSignedDir + name);
}

Bytes signature_entry(const Bytes& file) {
  std::uint32_t pe = 0, magic = 0;
  if (!read_le(file, kPeOffsetField, 4, pe)) return fail("no PE header offset");
  const std::size_t optional = std::size_t{pe} + 4 + kCoffHeaderSize;
  if (!read_le(file, optional, 2, magic) || (magic != kPe32Magic && magic != kPe32PlusMagic))
    return fail("no optional header");
  const std::size_t directories =
      optional + (magic == kPe32PlusMagic ? kPe32PlusDirectories : kPe32Directories);
  std::uint32_t table = 0, length = 0;
  if (!read_le(file, directories + 8 * kSecurityDirectory, 4, table))
    return fail("no certificate table directory");
  if (table == 0) return Bytes();
  // length includes the 8-byte header, so a smaller one would turn the range below backwards. The
  // read before it proves that table lies within the file, so the subtraction cannot wrap.
  if (!read_le(file, table, 4, length) || length < kWinCertificateHeader ||
      length > file.size() - table)
    return fail("signature entry outside the file");
  return Bytes(file.begin() + table + kWinCertificateHeader, file.begin() + table + length);
}

std::string narrow(const kz::wchar* text) {
  std::string out;
  for (; text && *text; ++text) out += static_cast<char>(*text);
  return out;
}

}  // namespace kz_test
