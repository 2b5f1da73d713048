#pragma once
// A fresh, empty folder for module files, removed again with everything in
// it. Tests make it the simulator's root (sim::set_root) after the
// simulator's reset, which forgets the root.

#include <cstddef>
#include <string>

namespace kz_test {

class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  // Writes a file below the root, making the folders on the way.
  void write(const std::string& relative, const std::string& bytes) const;
  // A file of `size` bytes of filler.
  void file(const std::string& relative, std::size_t size = 16) const;
  void folder(const std::string& relative) const;
  // Copies a host file below the root; false when it cannot be read.
  [[nodiscard]] bool copy(const std::string& source, const std::string& relative) const;

 private:
  std::string path_;
};

}  // namespace kz_test
