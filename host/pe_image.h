#pragma once
// A PE32 image mapped the way the kernel maps a driver: headers and sections
// at their RVAs in one read-write-execute mapping, away from the preferred
// base, with HIGHLOW base relocations applied. Every offset in the file is
// checked before use; a malformed image is refused with a reason.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

class PeImage {
 public:
  static std::unique_ptr<PeImage> map_file(const std::string& path, std::string* error);
  static std::unique_ptr<PeImage> map_bytes(const std::vector<std::uint8_t>& file,
                                            std::string* error);
  ~PeImage();
  PeImage(const PeImage&) = delete;
  PeImage& operator=(const PeImage&) = delete;

  std::uint8_t* base() const { return base_; }
  std::uint32_t size() const { return size_; }
  std::uint32_t preferred_base() const { return preferred_base_; }
  std::uint32_t entry_point_rva() const { return entry_rva_; }
  DataDirectory directory(int index) const;  // 0 exports, 2 resources, 5 relocations
  std::size_t relocations_applied() const { return relocations_; }

  // Address of an exported name; null when absent or a forwarder.
  void* find_export(const std::string& name) const;

  // The bytes at [rva, rva + length) when they lie inside the image.
  const std::uint8_t* at(std::uint32_t rva, std::uint32_t length) const;

  // The live image mapped at this base, or null.
  static const PeImage* at_base(const void* base);

 private:
  PeImage() = default;
  bool load(const std::vector<std::uint8_t>& file, std::string* error);
  bool relocate(std::string* error);

  std::uint8_t* base_ = nullptr;
  std::uint32_t size_ = 0;
  std::size_t mapping_len_ = 0;
  std::uint32_t preferred_base_ = 0;
  std::uint32_t entry_rva_ = 0;
  std::vector<DataDirectory> directories_;
  std::size_t relocations_ = 0;
};

}  // namespace sim
