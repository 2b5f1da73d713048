/*
 * Builds a temporary directory tree for a test and deletes it with the object; the writers take
 * paths relative to its root and create missing parent folders.
 */
#include "tests/support/temp_root.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "tests/support/files.h"

namespace kz_test {

namespace fs = std::filesystem;

TempRoot::TempRoot() {
  // mkdtemp replaces the X characters in place, so the template must be a writable array.
  char templ[] = "/tmp/kz-root-XXXXXX";
  if (mkdtemp(templ)) path_ = templ;
}

TempRoot::~TempRoot() {
  // The error-code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  if (ok()) fs::remove_all(path_, ignored);
}

void TempRoot::write(const std::string& relative, const std::string& bytes) const {
  const fs::path p = fs::path(path_) / relative;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

void TempRoot::file(const std::string& relative, std::size_t size) const {
  write(relative, std::string(size, 'x'));
}

void TempRoot::folder(const std::string& relative) const {
  fs::create_directories(fs::path(path_) / relative);
}

bool TempRoot::copy(const std::string& source, const std::string& relative) const {
  const std::optional<std::string> bytes = file_contents(source);
  if (!bytes) return false;
  write(relative, *bytes);
  return true;
}

}  // namespace kz_test
