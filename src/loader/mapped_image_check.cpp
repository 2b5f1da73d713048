#include "loader/mapped_image_check.h"

#include "bridge/host_memory.h"
#include "crypto/make_hash.h"
#include "pe/pe_layout.h"
#include "runtime/byte_window.h"
#include "runtime/memory.h"
#include "verify/digest_observer.h"
#include "verify/pe_image_info.h"

namespace kz {
namespace {

// Room around a compared window, so that a relocated word crossing its edge
// lies whole in the scratch copy.
constexpr u32 WORD_MARGIN = 3;
constexpr u32 PAGE_MASK = RELOCATION_PAGE - 1;

// File bytes the image holds at an address: the headers, or one section's
// raw data.
struct MappedRange {
  u32 file_offset;
  u32 length;
  u32 rva;
  bool discardable;  // the kernel may have dropped its pages after the load
};

// Compares, as the digest pass reads them, the file's bytes with the mapped
// image. The layout comes from the mapped headers; those are compared like
// everything else, so a layout that is not the verified one fails.
class MappedImageComparer final : public DigestObserver {
 public:
  MappedImageComparer(const u8* base, u32 size) : image_(base, size), base_(uptr(base)) {}
  ~MappedImageComparer() {
    host_free(scratch_memory_);
    host_free(ranges_);
  }
  MappedImageComparer(const MappedImageComparer&) = delete;
  MappedImageComparer& operator=(const MappedImageComparer&) = delete;

  [[nodiscard]] bool prepare();
  void observe(u64 offset, const u8* bytes, u32 length) override;
  // After the pass: no difference, and every compared range lay inside the
  // file and outside the certificate table (so all of it was hashed).
  [[nodiscard]] bool matched(const PeImageInfo& file) const;

 private:
  [[nodiscard]] bool read_layout(u32 nt, u32 optional_size, u32 section_count);
  void capture_preferred_base(u64 offset, const u8* bytes, u32 length);
  void compare(const MappedRange& range, u32 file_offset, const u8* bytes, u32 length);
  [[nodiscard]] bool pages_present(u32 start, u32 end) const;
  [[nodiscard]] bool undo_relocations(u32 start, u32 end, u32 first, u32 last);

  ByteWindow image_;
  uptr base_;
  MappedRange* ranges_ = nullptr;  // host memory: the headers, then each section
  u32 range_count_ = 0;
  u32 base_field_ = 0;  // offset of the ImageBase field, in file and image alike
  u8 preferred_[4] = {};
  u32 preferred_seen_ = 0;
  ByteWindow relocations_;
  u8* scratch_memory_ = nullptr;
  // A copy of the mapped bytes around a compared window, relocations undone.
  WritableWindow scratch_;
  bool mismatch_ = false;
};

bool MappedImageComparer::prepare() {
  u32 nt = 0, signature = 0;
  u16 magic = 0, section_count = 0, optional_size = 0;
  if (!image_.read_u32(NT_HEADERS_OFFSET_FIELD, nt) || !image_.read_u32(nt, signature) ||
      signature != NT_SIGNATURE || !image_.read_u16(nt + NT_SECTION_COUNT, section_count) ||
      !image_.read_u16(nt + NT_OPTIONAL_SIZE, optional_size) ||
      !image_.read_u16(nt + NT_OPTIONAL_HEADER + OPT_MAGIC, magic) || magic != PE32_MAGIC ||
      section_count > MAX_SECTIONS)
    return false;
  ranges_ = static_cast<MappedRange*>(host_alloc((section_count + 1u) * sizeof(MappedRange)));
  constexpr u32 scratch_size = PE_DIGEST_CHUNK + 2 * WORD_MARGIN;
  scratch_memory_ = static_cast<u8*>(host_alloc(scratch_size));
  scratch_ = WritableWindow(scratch_memory_, scratch_size);
  return ranges_ && scratch_memory_ && read_layout(nt, optional_size, section_count);
}

bool MappedImageComparer::read_layout(u32 nt, u32 optional_size, u32 section_count) {
  const u32 optional = nt + NT_OPTIONAL_HEADER;
  u32 headers_size = 0, directory_count = 0;
  if (!image_.read_u32(optional + OPT_SIZE_OF_HEADERS, headers_size) ||
      !image_.read_u32(optional + OPT32_DIRECTORY_COUNT, directory_count))
    return false;
  // Every field the layout comes from must lie in the compared headers.
  const u32 table = optional + optional_size;
  if (table < optional || section_count * SECTION_HEADER_SIZE > headers_size ||
      table > headers_size - section_count * SECTION_HEADER_SIZE || headers_size > image_.size())
    return false;
  base_field_ = optional + OPT_IMAGE_BASE;
  ranges_[range_count_++] = {0, headers_size, 0, false};

  for (u32 i = 0; i < section_count; ++i) {
    ByteWindow header;
    u32 virtual_size = 0, rva = 0, raw_size = 0, raw_offset = 0, characteristics = 0;
    if (!image_.sub(table + i * SECTION_HEADER_SIZE, SECTION_HEADER_SIZE, header) ||
        !header.read_u32(SECTION_VIRTUAL_SIZE, virtual_size) ||
        !header.read_u32(SECTION_ADDRESS, rva) || !header.read_u32(SECTION_RAW_SIZE, raw_size) ||
        !header.read_u32(SECTION_RAW_OFFSET, raw_offset) ||
        !header.read_u32(SECTION_CHARACTERISTICS, characteristics))
      return false;
    const u32 span = virtual_size ? virtual_size : raw_size;
    const u32 length = raw_size < span ? raw_size : span;
    if (length == 0) continue;
    // Section data before the end of the headers would be read before the
    // preferred base is known.
    if (raw_offset < headers_size || !image_.contains(rva, length)) return false;
    ranges_[range_count_++] = {raw_offset, length, rva,
                               (characteristics & SECTION_DISCARDABLE) != 0};
  }

  u32 relocation_rva = 0, relocation_size = 0;
  if (directory_count > DIRECTORY_RELOCATION) {
    const u32 entry = optional + OPT32_DIRECTORIES + DIRECTORY_RELOCATION * DIRECTORY_ENTRY_SIZE;
    if (!image_.read_u32(entry, relocation_rva) || !image_.read_u32(entry + 4, relocation_size))
      return false;
  }
  if (relocation_size == 0) return true;
  return image_.sub(relocation_rva, relocation_size, relocations_) &&
         pages_present(relocation_rva, relocation_rva + relocation_size);
}

void MappedImageComparer::capture_preferred_base(u64 offset, const u8* bytes, u32 length) {
  for (u32 i = 0; i < 4; ++i) {
    const u64 at = u64(base_field_) + i;
    if (at >= offset && at - offset < length) {
      preferred_[i] = bytes[at - offset];
      preferred_seen_ |= 1u << i;
    }
  }
}

void MappedImageComparer::observe(u64 offset, const u8* bytes, u32 length) {
  if (mismatch_) return;
  capture_preferred_base(offset, bytes, length);
  const u64 end = offset + length;
  for (u32 r = 0; r < range_count_ && !mismatch_; ++r) {
    const MappedRange& range = ranges_[r];
    const u64 first = offset > range.file_offset ? offset : range.file_offset;
    const u64 range_end = u64(range.file_offset) + range.length;
    const u64 last = end < range_end ? end : range_end;
    if (first >= last) continue;
    compare(range, u32(first), bytes + (first - offset), u32(last - first));
  }
}

bool MappedImageComparer::pages_present(u32 start, u32 end) const {
  for (u32 page = start & ~PAGE_MASK; page < end; page += RELOCATION_PAGE) {
    if (!kernel().MmIsAddressValid(reinterpret_cast<void*>(base_ + page))) return false;
    if (page > 0xFFFFFFFFu - RELOCATION_PAGE) break;
  }
  return true;
}

// Subtracts the load delta from every relocated word that touches
// [first, last) in the scratch copy of [start, end).
bool MappedImageComparer::undo_relocations(u32 start, u32 end, u32 first, u32 last) {
  if (relocations_.empty()) return true;
  if (preferred_seen_ != 0xF) return false;  // the delta is not known yet
  const u32 delta = u32(base_) - load_le32(preferred_);
  ByteWindow blocks = relocations_;
  while (blocks.size() >= RELOCATION_BLOCK_HEADER) {
    u32 page = 0, block_size = 0;
    ByteWindow entries;
    if (!blocks.read_u32(0, page) || !blocks.read_u32(4, block_size) ||
        block_size < RELOCATION_BLOCK_HEADER || !blocks.take_bytes(block_size, entries) ||
        !entries.skip(RELOCATION_BLOCK_HEADER))
      return false;
    // A block's words lie in [page, page + RELOCATION_PAGE + 3); one that
    // cannot touch [first, last) is skipped unread.
    const bool before =
        first >= RELOCATION_PAGE + WORD_MARGIN && page <= first - RELOCATION_PAGE - WORD_MARGIN;
    if (page >= last || before) continue;
    u16 entry = 0;
    while (entries.take_u16(entry)) {
      const u16 type = entry >> 12;
      if (type == RELOCATION_ABSOLUTE) continue;
      if (type != RELOCATION_HIGHLOW) return false;
      const u32 target = page + (entry & PAGE_MASK);
      if (target < page || image_.size() < 4 || target > image_.size() - 4) return false;
      if (target + 4 <= first || target >= last) continue;
      if (target < start || target + 4 > end) return false;
      u32 word = 0;
      if (!scratch_.view().read_u32(target - start, word) ||
          !scratch_.write_u32(target - start, word - delta))
        return false;
    }
  }
  return blocks.empty();
}

void MappedImageComparer::compare(const MappedRange& range, u32 file_offset, const u8* bytes,
                                  u32 length) {
  const u32 first = range.rva + (file_offset - range.file_offset);
  const u32 last = first + length;
  const u32 start = first > WORD_MARGIN ? first - WORD_MARGIN : 0;
  const u32 end = image_.size() - last > WORD_MARGIN ? last + WORD_MARGIN : image_.size();
  if (!pages_present(start, end)) {
    // Pages of a discardable section may be gone after the load; any other
    // missing page cannot be confirmed.
    if (!range.discardable) mismatch_ = true;
    return;
  }
  ByteWindow mapped;
  if (!image_.sub(start, end - start, mapped) || !scratch_.write_bytes(0, mapped) ||
      !undo_relocations(start, end, first, last)) {
    mismatch_ = true;
    return;
  }
  // The kernel may have written the load address into the ImageBase field.
  u32 base_field = 0;
  if (range.rva == 0 && base_field_ >= start && base_field_ + 4 <= end &&
      scratch_.view().read_u32(base_field_ - start, base_field) && base_field == u32(base_) &&
      !scratch_.write_u32(base_field_ - start, load_le32(preferred_))) {
    mismatch_ = true;
    return;
  }
  ByteWindow restored;
  if (!scratch_.view().sub(first - start, length, restored) ||
      mem_compare(restored.data(), bytes, length) != 0)
    mismatch_ = true;
}

bool MappedImageComparer::matched(const PeImageInfo& file) const {
  if (mismatch_ || preferred_seen_ != 0xF || file.file_size < 0) return false;
  const u64 table_start = file.cert_table_offset;
  const u64 table_end = table_start + file.cert_table_size;
  for (u32 r = 0; r < range_count_; ++r) {
    const u64 start = ranges_[r].file_offset;
    const u64 end = start + ranges_[r].length;
    if (end > u64(file.file_size)) return false;
    if (file.cert_table_size && start < table_end && table_start < end) return false;
  }
  return true;
}

}  // namespace

bool mapped_image_matches(ImageReader& reader, const VerifiedImage& verified,
                          const KernelImage& image) {
  if (!image.image_base || image.image_size == 0) return false;
  MappedImageComparer comparer(static_cast<const u8*>(image.image_base), image.image_size);
  if (!comparer.prepare()) return false;
  SharedRef<HashContext> hash = make_hash(verified.algorithm);
  if (!hash) return false;
  PeImageInfo file;
  ByteView digest;
  return file.compute_image_digest(&reader, hash.get(), digest, &comparer) == PE_OK &&
         views_equal(digest, verified.digest) && comparer.matched(file);
}

bool take_image_digest(ImageReader& reader, VerifiedImage& digest) {
  SharedRef<HashContext> hash = make_hash(HASH_SHA256);
  if (!hash) return false;
  PeImageInfo file;
  if (file.compute_image_digest(&reader, hash.get(), digest.digest) != PE_OK) return false;
  digest.algorithm = HASH_SHA256;
  return true;
}

}  // namespace kz
