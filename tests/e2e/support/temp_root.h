#pragma once
// A fresh, empty folder for the simulator's root (sim::set_root after the
// simulator's reset), removed again with everything in it.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace kz_test {

class TempRoot {
 public:
  TempRoot() {
    char templ[] = "/tmp/kz-root-XXXXXX";
    if (mkdtemp(templ)) path_ = templ;
  }
  ~TempRoot() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  // Writes a file below the root, making the folders on the way.
  void write(const std::string& relative, const std::string& bytes) const {
    const std::string full = path_ + "/" + relative;
    for (std::size_t i = full.find('/', path_.size() + 1); i != std::string::npos; i = full.find('/', i + 1))
      mkdir(full.substr(0, i).c_str(), 0755);
    std::ofstream(full, std::ios::binary) << bytes;
  }
  // Copies a host file below the root.
  bool copy(const std::string& source, const std::string& relative) const {
    std::ifstream in(source, std::ios::binary);
    if (!in) return false;
    write(relative, std::string(std::istreambuf_iterator<char>(in), {}));
    return true;
  }

 private:
  std::string path_;
};

}  // namespace kz_test
