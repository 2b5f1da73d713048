#pragma once
// A fresh folder that the simulator's file services map paths to.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/simulator.h"

namespace kz_test {

class TempRoot {
 public:
  TempRoot() {
    char templ[] = "/tmp/kzloader-XXXXXX";
    path_ = mkdtemp(templ);
    sim::set_root(path_);
  }
  ~TempRoot() { std::filesystem::remove_all(path_); }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  // Writes `size` bytes at a path relative to the root, making its folders.
  void file(const std::string& relative, std::size_t size = 16) const {
    std::filesystem::path p = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
  }
  void folder(const std::string& relative) const {
    std::filesystem::create_directories(std::filesystem::path(path_) / relative);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kz_test
