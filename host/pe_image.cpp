// PE32 mapping: headers, sections, base relocations, exports.

#include "host/pe_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

namespace sim {
namespace {

constexpr std::uint32_t kMaxImageSize = 64u << 20;
constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint32_t kOptionalHeaderFixed = 96;  // up to the data directories
constexpr std::uint32_t kSectionHeaderSize = 40;
constexpr int kRelocDirectory = 5;
constexpr int kExportDirectory = 0;

// A bounds-checked little-endian reader over a byte range.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool has(std::size_t offset, std::size_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  std::uint16_t u16(std::size_t offset) const {
    std::uint16_t v;
    std::memcpy(&v, data_ + offset, 2);
    return v;
  }
  std::uint32_t u32(std::size_t offset) const {
    std::uint32_t v;
    std::memcpy(&v, data_ + offset, 4);
    return v;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

struct Registry {
  std::mutex mu;
  std::map<const void*, const PeImage*> images;
};
Registry& registry() {
  static Registry r;
  return r;
}

std::size_t round_to_pages(std::size_t n) {
  const std::size_t ps = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (n + ps - 1) / ps * ps;
}

}  // namespace

std::unique_ptr<PeImage> PeImage::map_file(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fail(error, "cannot open " + path);
    return nullptr;
  }
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return map_bytes(file, error);
}

std::unique_ptr<PeImage> PeImage::map_bytes(const std::vector<std::uint8_t>& file, std::string* error) {
  std::unique_ptr<PeImage> image(new PeImage);
  if (!image->load(file, error)) return nullptr;
  std::lock_guard<std::mutex> g(registry().mu);
  registry().images[image->base_] = image.get();
  return image;
}

PeImage::~PeImage() {
  {
    std::lock_guard<std::mutex> g(registry().mu);
    auto it = registry().images.find(base_);
    if (it != registry().images.end() && it->second == this) registry().images.erase(it);
  }
  if (base_) munmap(base_, mapping_len_);
}

const PeImage* PeImage::at_base(const void* base) {
  std::lock_guard<std::mutex> g(registry().mu);
  auto it = registry().images.find(base);
  return it == registry().images.end() ? nullptr : it->second;
}

DataDirectory PeImage::directory(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= directories_.size()) return {};
  return directories_[static_cast<std::size_t>(index)];
}

const std::uint8_t* PeImage::at(std::uint32_t rva, std::uint32_t length) const {
  if (rva > size_ || length > size_ - rva) return nullptr;
  return base_ + rva;
}

bool PeImage::load(const std::vector<std::uint8_t>& file, std::string* error) {
  const Bytes f(file.data(), file.size());
  if (!f.has(0, 0x40) || f.u16(0) != 0x5A4D) return fail(error, "no MZ header");
  const std::uint32_t nt = f.u32(0x3C);
  if (!f.has(nt, 24) || f.u32(nt) != 0x00004550) return fail(error, "no PE signature");
  if (f.u16(nt + 4) != kMachineI386) return fail(error, "not an i386 image");
  const std::uint32_t sections = f.u16(nt + 6);
  const std::uint32_t optional_size = f.u16(nt + 20);
  const std::size_t opt = nt + 24;
  if (optional_size < kOptionalHeaderFixed || !f.has(opt, optional_size))
    return fail(error, "optional header truncated");
  if (f.u16(opt) != kMagicPe32) return fail(error, "not a PE32 image");
  entry_rva_ = f.u32(opt + 16);
  preferred_base_ = f.u32(opt + 28);
  size_ = f.u32(opt + 56);
  const std::uint32_t headers_size = f.u32(opt + 60);
  const std::uint32_t dir_count = f.u32(opt + 92);
  if (size_ == 0 || size_ > kMaxImageSize) return fail(error, "implausible image size");
  if (headers_size > size_ || !f.has(0, headers_size)) return fail(error, "headers outside the file");
  if (dir_count > (optional_size - kOptionalHeaderFixed) / 8) return fail(error, "data directories truncated");
  for (std::uint32_t i = 0; i < dir_count; ++i)
    directories_.push_back({f.u32(opt + kOptionalHeaderFixed + 8 * i), f.u32(opt + kOptionalHeaderFixed + 8 * i + 4)});
  const std::size_t table = opt + optional_size;
  if (!f.has(table, static_cast<std::size_t>(sections) * kSectionHeaderSize))
    return fail(error, "section table truncated");

  mapping_len_ = round_to_pages(size_);
  void* m = mmap(nullptr, mapping_len_, PROT_READ | PROT_WRITE | PROT_EXEC,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return fail(error, "no memory for the image");
  if (reinterpret_cast<std::uintptr_t>(m) == preferred_base_) {
    // Never at the preferred base: the relocations must be exercised.
    void* other = mmap(nullptr, mapping_len_, PROT_READ | PROT_WRITE | PROT_EXEC,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(m, mapping_len_);
    if (other == MAP_FAILED) return fail(error, "no memory for the image");
    m = other;
  }
  base_ = static_cast<std::uint8_t*>(m);
  std::memcpy(base_, file.data(), headers_size);

  for (std::uint32_t i = 0; i < sections; ++i) {
    const std::size_t s = table + i * kSectionHeaderSize;
    const std::uint32_t virtual_size = f.u32(s + 8), rva = f.u32(s + 12);
    const std::uint32_t raw_size = f.u32(s + 16), raw_offset = f.u32(s + 20);
    const std::uint32_t span = virtual_size ? virtual_size : raw_size;
    const std::uint32_t copy = raw_size < span ? raw_size : span;
    if (rva > size_ || span > size_ - rva) return fail(error, "section outside the image");
    if (copy && !f.has(raw_offset, copy)) return fail(error, "section data outside the file");
    if (copy) std::memcpy(base_ + rva, file.data() + raw_offset, copy);
  }
  return relocate(error);
}

bool PeImage::relocate(std::string* error) {
  const std::uint32_t delta = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(base_)) - preferred_base_;
  const DataDirectory dir = directory(kRelocDirectory);
  if (dir.size == 0) return delta == 0 || fail(error, "image cannot move: no relocations");
  const std::uint8_t* table = at(dir.rva, dir.size);
  if (!table) return fail(error, "relocation table outside the image");
  const Bytes t(table, dir.size);
  std::size_t pos = 0;
  while (t.has(pos, 8)) {
    const std::uint32_t page = t.u32(pos), block = t.u32(pos + 4);
    if (block < 8 || !t.has(pos, block)) return fail(error, "relocation block out of bounds");
    for (std::size_t e = pos + 8; e + 2 <= pos + block; e += 2) {
      const std::uint16_t entry = t.u16(e);
      const unsigned type = entry >> 12;
      if (type == 0) continue;  // padding
      if (type != 3) return fail(error, "unsupported relocation type " + std::to_string(type));
      const std::uint32_t offset = entry & 0x0FFFu;
      if (page > size_ || offset > size_ - page || size_ - page - offset < 4)
        return fail(error, "relocation outside the image");
      std::uint8_t* target = base_ + page + offset;
      std::uint32_t v;
      std::memcpy(&v, target, 4);
      v += delta;
      std::memcpy(target, &v, 4);
      ++relocations_;
    }
    pos += block;
  }
  return true;
}

void* PeImage::find_export(const std::string& name) const {
  const DataDirectory dir = directory(kExportDirectory);
  const std::uint8_t* ed = at(dir.rva, 40);
  if (!ed || dir.size == 0) return nullptr;
  const Bytes e(ed, 40);
  const std::uint32_t functions = e.u32(20), names = e.u32(24);
  const std::uint32_t function_table = e.u32(28), name_table = e.u32(32), ordinal_table = e.u32(36);
  if (functions > size_ / 4 || names > size_ / 4) return nullptr;
  const std::uint8_t* fns = at(function_table, functions * 4);
  const std::uint8_t* nms = at(name_table, names * 4);
  const std::uint8_t* ords = at(ordinal_table, names * 2);
  if (!fns || !nms || !ords) return nullptr;
  for (std::uint32_t i = 0; i < names; ++i) {
    std::uint32_t name_rva;
    std::memcpy(&name_rva, nms + 4 * i, 4);
    const std::uint8_t* text = at(name_rva, static_cast<std::uint32_t>(name.size() + 1));
    if (!text || std::memcmp(text, name.c_str(), name.size() + 1) != 0) continue;
    std::uint16_t index;
    std::memcpy(&index, ords + 2 * i, 2);
    if (index >= functions) return nullptr;
    std::uint32_t rva;
    std::memcpy(&rva, fns + 4 * index, 4);
    if (rva == 0 || rva >= size_) return nullptr;
    if (rva >= dir.rva && rva - dir.rva < dir.size) return nullptr;  // forwarder
    return base_ + rva;
  }
  return nullptr;
}

}  // namespace sim
