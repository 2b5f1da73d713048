// PE32 mapping: headers, sections, base relocations, exports.

#include "host/pe_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "host/byte_fields.h"
#include "host/pe_fields.h"

namespace sim {
namespace {

// Turns the bytes of a PE32 file into a live, relocated image in memory and keeps a table of such
// images by base address. map_file reads the file and hands it to map_bytes, which runs load and,
// through it, relocate, and registers the image only when both succeed. load checks the headers
// before it reserves memory, then copies the sections, because relocate and find_export work on
// the mapped bytes through at and directory. The registry is shared by all threads under its
// mutex; the destructor takes an image out before its memory goes.
constexpr std::uint32_t kMaxImageSize = 64u << 20;

// Returns false so that a check can report and leave in one statement. A null error pointer drops
// the reason, not the failure.
bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Holds plain pointers and owns nothing: an entry stays valid only because ~PeImage removes it.
struct Registry {
  std::mutex mu;
  std::map<const void*, const PeImage*> images;
};
Registry& registry() {
  static Registry r;
  return r;
}

// Rounds up by integer division. With 4096-byte pages, 5000 gives 9095 / 4096 = 2 pages, or 8192,
// while 4096 stays 4096.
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
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  return map_bytes(file, error);
}

// When load fails, the unique_ptr destroys the half-built image, and the destructor releases any
// mapping already made. Registering last means at_base cannot find an image that is still loading.
std::unique_ptr<PeImage> PeImage::map_bytes(const std::vector<std::uint8_t>& file,
                                            std::string* error) {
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
    // The comparison with this leaves alone an entry that belongs to another image. Erasing before
    // munmap keeps at_base from returning an image whose memory is gone.
    if (it != registry().images.end() && it->second == this) registry().images.erase(it);
  }
  if (base_) munmap(base_, mapping_len_);
}

// Matches the exact base only, not an address inside the image. The pointer is borrowed: the lock
// ends with this call, so the caller must know that the owner keeps the image alive.
const PeImage* PeImage::at_base(const void* base) {
  std::lock_guard<std::mutex> g(registry().mu);
  auto it = registry().images.find(base);
  return it == registry().images.end() ? nullptr : it->second;
}

// An index beyond the table gives a zero rva and size, which relocate and find_export treat as an
// absent directory.
DataDirectory PeImage::directory(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= directories_.size()) return {};
  return directories_[static_cast<std::size_t>(index)];
}

const std::uint8_t* PeImage::at(std::uint32_t rva, std::uint32_t length) const {
  // Comparing with size_ - rva avoids a sum that could wrap: rva 0x10 plus length 0xFFFFFFF8 would
  // come out as 8. A zero length at rva == size_ passes and yields the end pointer.
  if (rva > size_ || length > size_ - rva) return nullptr;
  return base_ + rva;
}

bool PeImage::load(const std::vector<std::uint8_t>& file, std::string* error) {
  const FieldReader f(file);
  std::uint16_t dos_magic = 0, machine = 0, section_count = 0, optional_size = 0, magic = 0;
  std::uint32_t nt = 0, signature = 0, headers_size = 0, directory_count = 0;
  if (!f.contains(0, kz::DOS_HEADER_SIZE) || !f.u16(0, dos_magic) || dos_magic != kz::DOS_MAGIC)
    return fail(error, "no MZ header");
  if (!f.u32(kz::NT_HEADERS_OFFSET_FIELD, nt) || !f.contains(nt, kz::NT_OPTIONAL_HEADER) ||
      !f.u32(nt, signature) || signature != kz::NT_SIGNATURE)
    return fail(error, "no PE signature");
  if (!f.u16(std::uint64_t{nt} + kz::NT_MACHINE, machine) || machine != kz::MACHINE_I386)
    return fail(error, "not an i386 image");
  // Offsets are summed in 64 bits, so a large nt value from the file cannot wrap round to a small
  // offset.
  const std::uint64_t opt = std::uint64_t{nt} + kz::NT_OPTIONAL_HEADER;
  if (!f.u16(std::uint64_t{nt} + kz::NT_SECTION_COUNT, section_count) ||
      !f.u16(std::uint64_t{nt} + kz::NT_OPTIONAL_SIZE, optional_size) ||
      optional_size < kz::OPT32_DIRECTORIES || !f.contains(opt, optional_size))
    return fail(error, "optional header truncated");
  if (!f.u16(opt + kz::OPT_MAGIC, magic) || magic != kz::PE32_MAGIC)
    return fail(error, "not a PE32 image");
  if (!f.u32(opt + OPT_ENTRY_POINT, entry_rva_) ||
      !f.u32(opt + kz::OPT_IMAGE_BASE, preferred_base_) || !f.u32(opt + OPT_SIZE_OF_IMAGE, size_) ||
      !f.u32(opt + kz::OPT_SIZE_OF_HEADERS, headers_size) ||
      !f.u32(opt + kz::OPT32_DIRECTORY_COUNT, directory_count))
    return fail(error, "optional header truncated");
  // This bound comes before mmap so that a header cannot ask for an arbitrary amount of memory.
  // Exactly 64 MiB is still accepted.
  if (size_ == 0 || size_ > kMaxImageSize) return fail(error, "implausible image size");
  if (headers_size > size_ || !f.contains(0, headers_size))
    return fail(error, "headers outside the file");
  // The subtraction cannot go below zero, since optional_size was checked against
  // OPT32_DIRECTORIES above. With directories at offset 96 and 8-byte entries, a 224-byte header
  // has room for 16.
  if (directory_count > (optional_size - kz::OPT32_DIRECTORIES) / kz::DIRECTORY_ENTRY_SIZE)
    return fail(error, "data directories truncated");
  for (std::uint32_t i = 0; i < directory_count; ++i) {
    const std::uint64_t entry =
        opt + kz::OPT32_DIRECTORIES + std::uint64_t{i} * kz::DIRECTORY_ENTRY_SIZE;
    DataDirectory d;
    if (!f.u32(entry, d.rva) || !f.u32(entry + 4, d.size))
      return fail(error, "data directories truncated");
    directories_.push_back(d);
  }
  // The section table starts where the declared optional header size ends, however many
  // directories were counted.
  const std::uint64_t table = opt + optional_size;
  if (!f.contains(table, std::uint64_t{section_count} * kz::SECTION_HEADER_SIZE))
    return fail(error, "section table truncated");

  mapping_len_ = round_to_pages(size_);
  void* m = mmap(nullptr, mapping_len_, PROT_READ | PROT_WRITE | PROT_EXEC,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return fail(error, "no memory for the image");
  if (reinterpret_cast<std::uintptr_t>(m) == preferred_base_) {
    // Never at the preferred base: the relocations must be exercised.
    void* other = mmap(nullptr, mapping_len_, PROT_READ | PROT_WRITE | PROT_EXEC,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // The first mapping is held until the second exists; released earlier, its address could be
    // handed out again. base_ is still null here, so a failure below does not unmap m twice.
    munmap(m, mapping_len_);
    if (other == MAP_FAILED) return fail(error, "no memory for the image");
    m = other;
  }
  // From here on the destructor owns the mapping, so the failures below need no cleanup of their
  // own.
  base_ = static_cast<std::uint8_t*>(m);
  std::memcpy(base_, file.data(), headers_size);

  for (std::uint32_t i = 0; i < section_count; ++i) {
    const std::uint64_t s = table + std::uint64_t{i} * kz::SECTION_HEADER_SIZE;
    std::uint32_t virtual_size = 0, rva = 0, raw_size = 0, raw_offset = 0;
    if (!f.u32(s + kz::SECTION_VIRTUAL_SIZE, virtual_size) ||
        !f.u32(s + kz::SECTION_ADDRESS, rva) || !f.u32(s + kz::SECTION_RAW_SIZE, raw_size) ||
        !f.u32(s + kz::SECTION_RAW_OFFSET, raw_offset))
      return fail(error, "section table truncated");
    // A zero virtual size falls back to the raw size. With virtual 0x1800 and raw 0x1000, 0x1000
    // bytes are copied and the last 0x800 keep the zeros of the anonymous mapping; with raw larger
    // than virtual, the excess is not copied.
    const std::uint32_t span = virtual_size ? virtual_size : raw_size;
    const std::uint32_t copy = raw_size < span ? raw_size : span;
    if (rva > size_ || span > size_ - rva) return fail(error, "section outside the image");
    if (copy && !f.contains(raw_offset, copy)) return fail(error, "section data outside the file");
    if (copy) std::memcpy(base_ + rva, file.data() + raw_offset, copy);
  }
  return relocate(error);
}

bool PeImage::relocate(std::string* error) {
  // The difference is taken modulo 2^32, so moving down works too: from 0x10000000 to 0x08000000
  // the delta is 0xF8000000, and a stored 0x10001000 becomes 0x08001000.
  const std::uint32_t delta =
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(base_)) - preferred_base_;
  const DataDirectory dir = directory(kz::DIRECTORY_RELOCATION);
  if (dir.size == 0) return delta == 0 || fail(error, "image cannot move: no relocations");
  const std::uint8_t* table = at(dir.rva, dir.size);
  if (!table) return fail(error, "relocation table outside the image");
  const FieldReader t(table, dir.size);
  std::uint32_t pos = 0, page = 0, block = 0;
  while (t.u32(pos, page) && t.u32(pos + 4, block)) {
    // Requiring at least a header's size also guarantees that pos advances, so a zero block size
    // cannot loop forever.
    if (block < kz::RELOCATION_BLOCK_HEADER || !t.contains(pos, block))
      return fail(error, "relocation block out of bounds");
    for (std::uint32_t e = pos + kz::RELOCATION_BLOCK_HEADER; e + 2 <= pos + block; e += 2) {
      std::uint16_t entry = 0;
      if (!t.u16(e, entry)) return fail(error, "relocation block out of bounds");
      // The high bits hold the type and the low 12 the offset in the page: 0x3A10 is type 3 at
      // offset 0xA10, which for page 0x2000 patches RVA 0x2A10.
      const unsigned type = entry >> RELOCATION_TYPE_SHIFT;
      if (type == kz::RELOCATION_ABSOLUTE) continue;  // padding
      if (type != kz::RELOCATION_HIGHLOW)
        return fail(error, "unsupported relocation type " + std::to_string(type));
      const std::uint32_t offset = entry & RELOCATION_OFFSET_MASK;
      // All four patched bytes must fit. With size_ 0x3000 and page 0x2000, offset 0xFFC leaves 4
      // and passes, while 0xFFD leaves 3 and is refused.
      if (page > size_ || offset > size_ - page || size_ - page - offset < 4)
        return fail(error, "relocation outside the image");
      std::uint8_t* target = base_ + page + offset;
      std::uint32_t v;
      // Copied through memcpy because a relocation target need not be aligned.
      std::memcpy(&v, target, 4);
      v += delta;
      std::memcpy(target, &v, 4);
      ++relocations_;
    }
    pos += block;
  }
  return true;
}

// Scans the names in order, takes the ordinal entry at the same position, and uses that as an
// index into the function table.
void* PeImage::find_export(const std::string& name) const {
  const DataDirectory dir = directory(kz::DIRECTORY_EXPORT);
  const std::uint8_t* ed = at(dir.rva, EXPORT_DIRECTORY_SIZE);
  if (!ed || dir.size == 0) return nullptr;
  const FieldReader e(ed, EXPORT_DIRECTORY_SIZE);
  std::uint32_t functions = 0, names = 0, function_table = 0, name_table = 0, ordinal_table = 0;
  if (!e.u32(EXPORT_FUNCTION_COUNT, functions) || !e.u32(EXPORT_NAME_COUNT, names) ||
      !e.u32(EXPORT_FUNCTIONS, function_table) || !e.u32(EXPORT_NAMES, name_table) ||
      !e.u32(EXPORT_NAME_ORDINALS, ordinal_table))
    return nullptr;
  // Bounding the counts first keeps the multiplications by 4 below from wrapping in 32 bits.
  if (functions > size_ / 4 || names > size_ / 4) return nullptr;
  const std::uint8_t* fns = at(function_table, functions * 4);
  const std::uint8_t* nms = at(name_table, names * 4);
  const std::uint8_t* ords = at(ordinal_table, names * 2);
  if (!fns || !nms || !ords) return nullptr;
  const FieldReader function_rvas(fns, functions * 4), name_rvas(nms, names * 4),
      ordinals(ords, names * 2);
  for (std::uint32_t i = 0; i < names; ++i) {
    std::uint32_t name_rva = 0;
    if (!name_rvas.u32(4 * i, name_rva)) return nullptr;
    // The length includes the terminator, so looking up "Foo" does not match "FooBar". A name that
    // would run past the image is skipped.
    const std::uint8_t* text = at(name_rva, static_cast<std::uint32_t>(name.size() + 1));
    if (!text || std::memcmp(text, name.c_str(), name.size() + 1) != 0) continue;
    std::uint16_t index = 0;
    if (!ordinals.u16(2 * i, index) || index >= functions) return nullptr;
    std::uint32_t rva = 0;
    if (!function_rvas.u32(4 * std::uint64_t{index}, rva)) return nullptr;
    if (rva == 0 || rva >= size_) return nullptr;
    // An RVA inside the export directory points to forwarder text, not code. With the directory at
    // 0x5000 and size 0x200, 0x5120 is such a case.
    if (rva >= dir.rva && rva - dir.rva < dir.size) return nullptr;  // forwarder
    return base_ + rva;
  }
  return nullptr;
}

}  // namespace sim
