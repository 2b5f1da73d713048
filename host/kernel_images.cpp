// Kernel image mapping (ZwSetSystemInformation classes 54 and 27) and the
// resource routines (LdrFindResource_U, LdrAccessResource) over mapped images.

#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

#include "bridge/kernel_routines.h"
#include "host/file_sharing.h"
#include "host/image_routines.h"
#include "host/kernel_stack.h"
#include "host/nt_status.h"
#include "host/pe_image.h"
#include "host/services.h"

namespace sim {
namespace {

// Maps driver images for system information class 54, unmaps them for class 27, and looks up
// resources inside mapped images. A load turns the caller's name into a host path, checks that
// path and the file behind it, maps the image and files it under a section word, which a later
// unload must hand back. The mutex in the shared state guards the table and the load hook, and
// slow work such as mapping, unmapping and running the hook stays outside it. Resource lookup
// takes two calls: the find walks the directory tree to a data entry, and the access call turns
// that entry into an address and size.
constexpr std::uint32_t kKernelImageSize = 28;
constexpr int kResourceDirectory = 2;

// Lives behind a unique_ptr so that its address stays fixed; that address is the section word
// given to the caller.
struct KernelMapping {
  std::string path;
  FileIdentity file;  // the file mapped, whatever it is called later
  std::unique_ptr<PeImage> image;
};

struct ImageState {
  std::mutex mu;
  std::map<HostWord, std::unique_ptr<KernelMapping>> by_section;
  std::function<void(const std::string&)> load_hook;
};

// Built on first use, so callers in other static initialisers find it ready.
ImageState& state() {
  static ImageState s;
  return s;
}

// The kernel knows its images by name: a name mapped once is "already
// loaded", whatever file it names now.
bool path_is_mapped(const std::string& host_path) {
  ImageState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  for (auto& [section, m] : s.by_section)
    if (m->path == host_path) return true;
  return false;
}

// A file an image is mapped from is in use, whatever name reaches it: it
// cannot be written, deleted or replaced (it can be renamed).
bool file_is_mapped(const std::string& host_path) {
  // The file is identified before the lock is taken; one that cannot be identified counts as not
  // mapped.
  FileIdentity id;
  if (!identify(host_path, true, id)) return false;
  ImageState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  for (auto& [section, m] : s.by_section)
    if (m->file == id) return true;
  return false;
}

void put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
// Keeps the low 32 bits of an address, the width of the record's fields.
std::uint32_t word32(const void* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Class 54: map the named file, fill the 28-byte record.
NtStatus load_image(std::uint8_t* info, std::uint32_t length) {
  if (!info) return kz::STATUS_INVALID_PARAMETER;
  // The name occupies the first 8 bytes and results go to offsets 8 to 27, so a shorter buffer
  // would be overrun.
  if (length != kKernelImageSize) return kz::STATUS_INFO_LENGTH_MISMATCH;
  const auto* name = reinterpret_cast<const kz::UnicodeString*>(info);
  if (!name->buffer || name->length == 0 || name->length % 2) return kz::STATUS_INVALID_PARAMETER;
  // The length counts bytes, so 10 means five characters. The copy also supplies the terminating
  // zero that c_str() needs and a counted string may lack.
  const std::u16string wide(name->buffer, name->length / 2);
  const std::string path = host_path(wide.c_str());
  if (path.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> g(state().mu);
    // Copied so that it can run unlocked: a hook may then call mapped_images() or
    // set_image_load_hook() without deadlocking on this mutex.
    hook = state().load_hook;
  }
  // Runs before the file is looked at, so whatever the hook does to it is seen by the checks and
  // the mapping below.
  if (hook) hook(path);
  // Tested ahead of the file itself, so a mapped name gives this status even when its file has
  // since been renamed.
  if (path_is_mapped(path)) return kz::STATUS_IMAGE_ALREADY_LOADED;
  // The kernel reads the file to map it, sharing reading and deleting.
  FileIdentity id;
  if (access(path.c_str(), R_OK) != 0 || !identify(path, true, id))
    return STATUS_OBJECT_NAME_NOT_FOUND;
  if (!open_allowed(id, kUseRead, kShareRead | kShareDelete)) return STATUS_SHARING_VIOLATION;
  std::string error;
  auto mapping = std::make_unique<KernelMapping>();
  mapping->path = path;
  mapping->file = id;
  mapping->image = PeImage::map_file(path, &error);
  if (!mapping->image) return STATUS_INVALID_IMAGE_FORMAT;
  const PeImage& img = *mapping->image;
  const auto section = reinterpret_cast<HostWord>(mapping.get());
  // Every failure has returned by now, so a failed load leaves the caller's record as it was.
  put32(info + 8, word32(img.base()));
  put32(info + 12, static_cast<std::uint32_t>(section));
  // An image without an entry point gets 0 here rather than its base address; the export field
  // below does the same.
  put32(info + 16, img.entry_point_rva() ? word32(img.base() + img.entry_point_rva()) : 0);
  const DataDirectory exports = img.directory(0);
  put32(info + 20, exports.size ? word32(img.base() + exports.rva) : 0);
  put32(info + 24, img.size());
  std::lock_guard<std::mutex> g(state().mu);
  // Moving the pointer leaves the mapping where it is, so the section word already written stays
  // valid.
  state().by_section[section] = std::move(mapping);
  return kz::STATUS_SUCCESS;
}

// Class 27: the buffer holds the section object word.
NtStatus unload_image(const std::uint8_t* info, std::uint32_t length) {
  if (!info || length != 4) return kz::STATUS_INVALID_PARAMETER;
  std::uint32_t section;
  std::memcpy(&section, info, 4);
  // Declared outside the locked block so that the image is unmapped at return, after the lock is
  // released and the report below has used its base and size.
  std::unique_ptr<KernelMapping> gone;
  {
    std::lock_guard<std::mutex> g(state().mu);
    auto it = state().by_section.find(section);
    if (it == state().by_section.end()) {
      report_fault("unload of a section object the kernel never handed out");
      return kz::STATUS_INVALID_PARAMETER;
    }
    gone = std::move(it->second);
    // Once erased the word is unknown, so a second unload of the same section ends in the fault
    // above.
    state().by_section.erase(it);
  }
  report_work_in_image(gone->image->base(), gone->image->size(), "image unmapped");
  return kz::STATUS_SUCCESS;  // `gone` unmaps the image
}

char16_t upcase(char16_t c) {
  // Covers ASCII and the Latin-1 letters: 0xE9 becomes 0xC9. 0xF7 is the division sign and has no
  // upper case.
  if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
    return static_cast<char16_t>(c - 32);
  return c;
}

// The resource directory of one image, every read bounded by it.
class ResourceTree {
 public:
  // Keeps a reference, so the image must outlive the tree.
  explicit ResourceTree(const PeImage& image)
      : image_(image), dir_(image.directory(kResourceDirectory)) {}
  bool present() const { return dir_.size != 0 && bytes(0, 16); }

  // The OffsetToData word of the entry matching `key` in the directory at
  // `offset`: an id below 0x10000, else a zero-terminated wide name.
  std::optional<std::uint32_t> find(std::uint32_t offset, std::uintptr_t key) const {
    const std::uint8_t* header = bytes(offset, 16);
    if (!header) return std::nullopt;
    // Named and id entries form one array after the 16-byte header. With 1 named and 2 ids, the
    // last entry is at offset + 32.
    const std::uint32_t named = u16(header + 12), ids = u16(header + 14);
    for (std::uint32_t i = 0; i < named + ids; ++i) {
      const std::uint8_t* entry = bytes(offset + 16 + 8 * i, 8);
      // A directory cut short by the end of the section reads as "not found".
      if (!entry) return std::nullopt;
      const std::uint32_t name = u32(entry);
      const bool is_named = (name & 0x80000000u) != 0;
      const bool match =
          key < 0x10000 ? (!is_named && name == key)
                        : (is_named &&
                           name_equals(name & 0x7FFFFFFFu, reinterpret_cast<const char16_t*>(key)));
      // The top bit is left in the result, since the caller needs it to tell a subdirectory from a
      // data entry.
      if (match) return u32(entry + 4);
    }
    return std::nullopt;
  }
  // The first entry of a directory (any language).
  std::optional<std::uint32_t> first(std::uint32_t offset) const {
    const std::uint8_t* header = bytes(offset, 16);
    if (!header || u16(header + 12) + u16(header + 14) == 0) return std::nullopt;
    const std::uint8_t* entry = bytes(offset + 16, 8);
    if (!entry) return std::nullopt;
    return u32(entry + 4);
  }
  const std::uint8_t* bytes(std::uint32_t offset, std::uint32_t length) const {
    // Subtracting after the first test avoids wraparound: with size 100, offset 90 and length 16,
    // 16 > 10 gives null.
    if (offset > dir_.size || length > dir_.size - offset) return nullptr;
    return image_.at(dir_.rva + offset, length);
  }

 private:
  static std::uint16_t u16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  static std::uint32_t u32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }

  // Named entries compare case-insensitively, upper-cased.
  bool name_equals(std::uint32_t offset, const char16_t* key) const {
    const std::uint8_t* counted = bytes(offset, 2);
    if (!counted) return false;
    const std::uint32_t n = u16(counted);
    const std::uint8_t* text = bytes(offset + 2, 2 * n);
    if (!text) return false;
    for (std::uint32_t i = 0; i < n; ++i) {
      // Testing for the key's end first keeps the loop from reading past a key shorter than the
      // stored name.
      if (key[i] == 0 || upcase(static_cast<char16_t>(u16(text + 2 * i))) != upcase(key[i]))
        return false;
    }
    // Rejects a longer key: stored "ICON" matches four characters of "Icons", but key[4] is 's'.
    return key[n] == 0;
  }

  const PeImage& image_;
  DataDirectory dir_;
};

constexpr std::uint32_t kSubdirectory = 0x80000000u;

// Type, name, language. The language falls back to neutral (0), then to the
// first one present, as the kernel's search ends in any language.
NtStatus find_resource(const PeImage& image, const std::uintptr_t* path, std::uint32_t level,
                       const void** data_entry) {
  ResourceTree tree(image);
  if (!tree.present()) return STATUS_RESOURCE_DATA_NOT_FOUND;
  // Indexed by depth, so level must not exceed 3; sim_LdrFindResource_U checks that.
  static const NtStatus kMissing[] = {STATUS_RESOURCE_TYPE_NOT_FOUND,
                                      STATUS_RESOURCE_NAME_NOT_FOUND,
                                      STATUS_RESOURCE_LANG_NOT_FOUND};
  std::uint32_t offset = 0;
  for (std::uint32_t depth = 0; depth < level; ++depth) {
    const std::uintptr_t key = path[depth];
    std::optional<std::uint32_t> found = tree.find(offset, key);
    // For language 0x409, say, the tries are 0x409, then 0, then the first entry. Type and name
    // have no such fallback.
    if (!found && depth == 2) found = tree.find(offset, 0);
    if (!found && depth == 2) found = tree.first(offset);
    if (!found) return kMissing[depth];
    const bool last = depth + 1 == level;
    // Earlier levels must lead to a subdirectory and the last one to data. With level 2, a name
    // entry that leads on to languages therefore fails here.
    if (last == ((*found & kSubdirectory) != 0)) return STATUS_RESOURCE_DATA_NOT_FOUND;
    // Offsets count from the start of the resource directory, not from the parent or the image
    // base.
    offset = *found & ~kSubdirectory;
  }
  const std::uint8_t* entry = tree.bytes(offset, 16);
  if (!entry) return STATUS_RESOURCE_DATA_NOT_FOUND;
  *data_entry = entry;
  return kz::STATUS_SUCCESS;
}

const PeImage* image_for(const void* base, const char* routine) {
  const PeImage* image = PeImage::at_base(base);
  if (!image) report_fault(std::string(routine) + " on an address that is no mapped image");
  return image;
}

KZ_SIM_STDCALL NtStatus sim_ZwSetSystemInformation(kz::u32 info_class, void* buffer,
                                                   kz::u32 length) {
  return on_host_stack([&] {
    require_passive_level("ZwSetSystemInformation");
    auto* info = static_cast<std::uint8_t*>(buffer);
    switch (info_class) {
      case kz::SYSTEM_LOAD_GDI_DRIVER_INFORMATION:
        return load_image(info, length);
      case kz::SYSTEM_UNLOAD_GDI_DRIVER_INFORMATION:
        return unload_image(info, length);
      default:
        return STATUS_INVALID_INFO_CLASS;
    }
  });
}

KZ_SIM_STDCALL NtStatus sim_LdrFindResource_U(void* image_base, const kz::uptr* resource_path,
                                              kz::u32 level, const void** data_entry) {
  return on_host_stack([&] {
    require_passive_level("LdrFindResource_U");
    // Checked before the image is looked up, as the walk reads `level` keys from the path and
    // writes through data_entry.
    if (!resource_path || !data_entry || level == 0 || level > 3)
      return kz::STATUS_INVALID_PARAMETER;
    const PeImage* image = image_for(image_base, "LdrFindResource_U");
    if (!image) return kz::STATUS_INVALID_PARAMETER;
    return find_resource(*image, resource_path, level, data_entry);
  });
}

// IMAGE_RESOURCE_DATA_ENTRY: data RVA, size, code page, reserved.
KZ_SIM_STDCALL NtStatus sim_LdrAccessResource(void* image_base, const void* data_entry,
                                              void** address, kz::u32* size) {
  return on_host_stack([&] {
    if (!data_entry) return kz::STATUS_INVALID_PARAMETER;
    const PeImage* image = image_for(image_base, "LdrAccessResource");
    if (!image) return kz::STATUS_INVALID_PARAMETER;
    std::uint32_t rva, length;
    std::memcpy(&rva, data_entry, 4);
    std::memcpy(&length, static_cast<const std::uint8_t*>(data_entry) + 4, 4);
    // This RVA counts from the image base, unlike the directory offsets, so it goes to the image
    // and not through ResourceTree.
    const std::uint8_t* data = image->at(rva, length);
    if (!data) return STATUS_RESOURCE_DATA_NOT_FOUND;
    // Either output may be null when the caller wants just the other.
    if (address) *address = const_cast<std::uint8_t*>(data);
    if (size) *size = length;
    return kz::STATUS_SUCCESS;
  });
}

}  // namespace

std::vector<RoutineEntry> kernel_image_entries() {
  return {
      {"ZwSetSystemInformation", reinterpret_cast<HostWord>(&sim_ZwSetSystemInformation)},
      {"LdrFindResource_U", reinterpret_cast<HostWord>(&sim_LdrFindResource_U)},
      {"LdrAccessResource", reinterpret_cast<HostWord>(&sim_LdrAccessResource)},
  };
}

// Unmaps what is left and drops the hook. It also registers file_is_mapped, which is private to
// this namespace, so mapped images count as in use only after a first reset.
void reset_kernel_images() {
  std::map<HostWord, std::unique_ptr<KernelMapping>> gone;
  {
    std::lock_guard<std::mutex> g(state().mu);
    // The swap empties the table under the lock and leaves the unmapping to the end of the
    // function.
    gone.swap(state().by_section);
    state().load_hook = nullptr;
  }
  set_image_in_use_check(file_is_mapped);
}

std::vector<std::string> kernel_image_leaks() {
  std::vector<std::string> out;
  // mapped_images() takes the mutex itself, so it must not be held here.
  for (const MappedImageInfo& m : mapped_images())
    out.push_back("leak: image still mapped: " + m.path);
  return out;
}

// A snapshot ordered by section word, which is not the order of loading.
std::vector<MappedImageInfo> mapped_images() {
  std::lock_guard<std::mutex> g(state().mu);
  std::vector<MappedImageInfo> out;
  for (auto& [section, m] : state().by_section)
    out.push_back(
        {m->path, reinterpret_cast<HostWord>(m->image->base()), section, m->image->size()});
  return out;
}

// An empty function removes the hook. A load that has already copied the old one still runs it.
void set_image_load_hook(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> g(state().mu);
  state().load_hook = std::move(hook);
}

}  // namespace sim
