#include "verify/pe_image_info.h"

#include "bridge/host_files.h"
#include "pe/pe_layout.h"
#include "runtime/byte_window.h"
#include "runtime/memory.h"
#include "verify/skip_range_list.h"

namespace kz {
namespace {

// The PE signature, the file header and the first 224 bytes of the optional
// header: enough for the certificate directory entry of both forms.
constexpr u32 NT_HEADERS_READ = 248;
constexpr u32 CHECKSUM_FIELD = NT_OPTIONAL_HEADER + OPT_CHECKSUM;  // the same in both forms
constexpr u32 CHECKSUM_SIZE = 4;

// Where the two optional header forms keep the directory count and the
// certificate directory entry, from the start of the PE signature.
struct OptionalHeaderForm {
  u16 magic;
  usize directory_count_field;
  u32 cert_entry_field;
};
constexpr OptionalHeaderForm PE32_FORM = {
    PE32_MAGIC, NT_OPTIONAL_HEADER + OPT32_DIRECTORY_COUNT,
    NT_OPTIONAL_HEADER + OPT32_DIRECTORIES + DIRECTORY_CERTIFICATE* DIRECTORY_ENTRY_SIZE};
constexpr OptionalHeaderForm PE32_PLUS_FORM = {
    PE32_PLUS_MAGIC, NT_OPTIONAL_HEADER + OPT64_DIRECTORY_COUNT,
    NT_OPTIONAL_HEADER + OPT64_DIRECTORIES + DIRECTORY_CERTIFICATE* DIRECTORY_ENTRY_SIZE};
static_assert(PE32_FORM.cert_entry_field == 152 && PE32_PLUS_FORM.cert_entry_field == 168,
              "certificate directory entry of both forms");
static_assert(PE32_FORM.directory_count_field == 116 && PE32_PLUS_FORM.directory_count_field == 132,
              "directory count of both forms");

// Certificate table entries: u32 length (header included), u16 revision,
// u16 type, then the content; each entry starts on an 8-byte boundary.
constexpr u32 CERT_ENTRY_HEADER_SIZE = 8;
constexpr u32 CERT_ENTRY_ALIGNMENT = 8;
constexpr u16 CERT_TYPE_PKCS_SIGNED_DATA = 2;
// A table of 12 bytes or less is too small to be read as one.
constexpr u32 CERT_TABLE_MIN_SIZE = 13;

// The table starts on an 8-byte boundary, as every signer places it. The
// digest pads the file to a multiple of 8 with zero bytes: a table moved
// back over zero bytes at the image's end would shrink the file and let the
// padding stand in for the bytes it overwrote, so no other start is read.
[[nodiscard]] bool table_aligned(u32 offset) { return offset % CERT_ENTRY_ALIGNMENT == 0; }

// The digest covers the file padded with zero bytes to this multiple.
constexpr u32 DIGEST_PADDING = 8;

const OptionalHeaderForm* optional_header_form(u16 magic) {
  if (magic == PE32_FORM.magic) return &PE32_FORM;
  if (magic == PE32_PLUS_FORM.magic) return &PE32_PLUS_FORM;
  return nullptr;
}

// Walks the certificate table from its start, where the reader stands, to the
// first entry of PKCS#7 signed data; leaves the reader behind that entry's
// header. Every step moves at least 8 bytes on, so the walk ends.
[[nodiscard]] PeCode find_signed_data_entry(ImageReader* reader, u32 table_offset, u32 table_size,
                                            u32& entry_length) {
  i64 remaining = table_size;
  i64 position = table_offset;
  for (;;) {
    u8 header_bytes[CERT_ENTRY_HEADER_SIZE] = {};
    if (reader->read(header_bytes, CERT_ENTRY_HEADER_SIZE) !=
        static_cast<i32>(CERT_ENTRY_HEADER_SIZE))
      return PE_OUT_OF_RANGE;
    ByteWindow header(header_bytes, sizeof header_bytes);
    u32 length = 0;
    u16 revision = 0, type = 0;
    if (!header.take_u32(length) || !header.take_u16(revision) || !header.take_u16(type))
      return PE_OUT_OF_RANGE;
    if (length == 0 || length > remaining) return PE_OUT_OF_RANGE;
    if (type == CERT_TYPE_PKCS_SIGNED_DATA) {
      entry_length = length;
      return PE_OK;
    }
    const i64 step =
        (static_cast<i64>(length) + CERT_ENTRY_ALIGNMENT - 1) & ~i64{CERT_ENTRY_ALIGNMENT - 1};
    remaining -= step;
    position += step;
    // Nothing left that could hold another entry: the table's last entry is
    // not signed data.
    if (remaining <= CERT_ENTRY_HEADER_SIZE) return PE_OUT_OF_RANGE;
    if (reader->seek(position, SEEK_FROM_START) < 0) return PE_SEEK_FAILED;
  }
}

// Hashes the next `count` bytes at the reader's position, which is file
// offset `position`, through the chunk buffer, one piece of at most
// PE_DIGEST_CHUNK bytes at a time; the observer, if any, sees each piece.
[[nodiscard]] PeCode hash_next(ImageReader* reader, HashContext* hash, const ByteView& chunk,
                               u64 position, u64 count, DigestObserver* observer) {
  while (count > 0) {
    const u32 piece = count < PE_DIGEST_CHUNK ? static_cast<u32>(count) : PE_DIGEST_CHUNK;
    if (reader->read(chunk.data(), piece) != static_cast<i32>(piece)) return PE_READ_FAILED;
    hash->update(chunk.data(), 0, piece);
    if (observer) observer->observe(position, chunk.data(), piece);
    position += piece;
    count -= piece;
  }
  return PE_OK;
}

}  // namespace

PeCode PeImageInfo::parse_headers(ImageReader* reader) {
  if (!reader) return PE_NO_READER;
  const HostWord handle = reader->handle();
  if (handle == 0 || !active_host()) return PE_SEEK_FAILED;
  // The first seek asks the host on the handle itself: a handle the host
  // does not know is found before anything is read through the reader.
  i64 start = -1;
  if (!host_seek_file(handle, 0, SEEK_FROM_START, start) || start == -1) return PE_SEEK_FAILED;
  file_size = reader->size();

  u8 dos_bytes[DOS_HEADER_SIZE] = {};
  const i32 dos_count = reader->read(dos_bytes, DOS_HEADER_SIZE);
  if (dos_count < 0) return PE_READ_FAILED;
  const ByteWindow dos(dos_bytes, sizeof dos_bytes);
  u16 dos_magic = 0;
  if (dos_count != static_cast<i32>(DOS_HEADER_SIZE) || !dos.read_u16(0, dos_magic) ||
      dos_magic != DOS_MAGIC)
    return PE_BAD_FORMAT;
  if ((file_size >> 32) > 0) return PE_OUT_OF_RANGE;
  u32 nt_offset = 0;
  if (!dos.read_u32(NT_HEADERS_OFFSET_FIELD, nt_offset) || nt_offset == 0) return PE_BAD_FORMAT;
  // The offset is a signed 32-bit field: from 2 GiB on it is negative, passes
  // the size comparison and is refused as a seek before the start.
  const i64 nt_position = static_cast<i32>(nt_offset);
  if (reader->size() < nt_position) return PE_BAD_FORMAT;
  if (nt_position < 0 || reader->seek(nt_position, SEEK_FROM_START) < 0) return PE_SEEK_FAILED;

  u8 nt_bytes[NT_HEADERS_READ] = {};
  const i32 nt_count = reader->read(nt_bytes, NT_HEADERS_READ);
  if (nt_count < 0) return PE_READ_FAILED;
  if (nt_count != static_cast<i32>(NT_HEADERS_READ)) return PE_BAD_FORMAT;
  const ByteWindow nt(nt_bytes, sizeof nt_bytes);
  u32 signature = 0, directory_count = 0, table_offset = 0, table_size = 0;
  u16 optional_size = 0, optional_magic = 0;
  if (!nt.read_u32(0, signature) || signature != NT_SIGNATURE) return PE_BAD_FORMAT;
  if (!nt.read_u16(NT_OPTIONAL_SIZE, optional_size) || optional_size == 0) return PE_BAD_FORMAT;
  if (!nt.read_u16(OPTIONAL_MAGIC_OFFSET, optional_magic) || !nt.read_u16(NT_MACHINE, machine))
    return PE_BAD_FORMAT;
  magic = optional_magic;
  const OptionalHeaderForm* form = optional_header_form(optional_magic);
  if (!form) return PE_BAD_FORMAT;
  if (!nt.read_u32(form->directory_count_field, directory_count) ||
      directory_count <= DIRECTORY_CERTIFICATE)
    return PE_BAD_FORMAT;
  if (!nt.read_u32(form->cert_entry_field, table_offset) ||
      !nt.read_u32(form->cert_entry_field + 4, table_size))
    return PE_BAD_FORMAT;

  cert_table_offset = table_offset;
  cert_table_size = table_size;
  // nt_offset is below 2 GiB here, so neither sum wraps.
  checksum_offset = nt_offset + CHECKSUM_FIELD;
  directory_entry_offset = nt_offset + form->cert_entry_field;
  return PE_OK;
}

bool PeImageInfo::check_image(ImageReader* reader) { return parse_headers(reader) == PE_OK; }

PeCode PeImageInfo::read_signature_blob(ImageReader* reader, ByteView& out) {
  const PeCode parsed = parse_headers(reader);
  if (parsed != PE_OK) return parsed;
  if (cert_table_size == 0) return PE_NO_SIGNATURE;
  if (cert_table_size < CERT_TABLE_MIN_SIZE) return PE_BAD_FORMAT;
  if (cert_table_size > PE_MAX_SIGNATURE_SIZE) return PE_SIGNATURE_TOO_LARGE;
  if (!table_aligned(cert_table_offset)) return PE_MISALIGNED_TABLE;
  if (static_cast<i64>(cert_table_offset) + cert_table_size > file_size) return PE_OUT_OF_RANGE;
  if (reader->seek(cert_table_offset, SEEK_FROM_START) < 0) return PE_SEEK_FAILED;

  u32 entry_length = 0;
  const PeCode found =
      find_signed_data_entry(reader, cert_table_offset, cert_table_size, entry_length);
  if (found != PE_OK) return found;
  // Other entries or padding beside the signature: the verifier refuses it.
  if (entry_length != cert_table_size) {
    extra_data = 1;
    entries_beside_signature = true;
  }
  if (entry_length > PE_MAX_SIGNATURE_SIZE || entry_length <= CERT_ENTRY_HEADER_SIZE)
    return PE_SIGNATURE_TOO_LARGE;

  const u32 content_length = entry_length - CERT_ENTRY_HEADER_SIZE;
  if (!out.resize(static_cast<i32>(content_length))) return PE_NO_MEMORY;
  if (reader->read(out.data(), content_length) != static_cast<i32>(content_length))
    return PE_READ_FAILED;
  return PE_OK;
}

PeCode PeImageInfo::compute_image_digest(ImageReader* reader, HashContext* hash, ByteView& out,
                                         DigestObserver* observer) {
  if (!reader || !hash) return PE_NO_READER;
  const PeCode parsed = parse_headers(reader);
  if (parsed != PE_OK) return parsed;
  ByteView chunk;
  if (!chunk.resize(static_cast<i32>(PE_DIGEST_CHUNK))) return PE_NO_MEMORY;
  if (reader->seek(0, SEEK_FROM_START) < 0) return PE_SEEK_FAILED;

  SkipRangeList skipped;
  PeCode code = skipped.add(checksum_offset, CHECKSUM_SIZE, file_size);
  if (code == PE_OK) code = skipped.add(directory_entry_offset, DIRECTORY_ENTRY_SIZE, file_size);
  // Without a table offset the file counts as unsigned: nothing more to skip.
  if (code == PE_OK && cert_table_offset != 0) {
    if (cert_table_size == 0)
      code = PE_BAD_CERT_TABLE;
    else if (!table_aligned(cert_table_offset))
      code = PE_MISALIGNED_TABLE;
    else
      code = skipped.add(cert_table_offset, cert_table_size, file_size);
  }
  if (code != PE_OK) return code;

  // The ranges lie inside a file below 4 GiB, in ascending order.
  const u64 size = static_cast<u64>(file_size);
  u64 position = 0;
  for (u32 i = 0; i < skipped.count(); ++i) {
    const SkipRange& range = skipped.at(i);
    code = hash_next(reader, hash, chunk, position, range.offset - position, observer);
    if (code != PE_OK) return code;
    if (reader->seek(range.length, SEEK_FROM_CURRENT) < 0) return PE_SEEK_FAILED;
    position = static_cast<u64>(range.offset) + range.length;
  }
  if (position < size) {
    code = hash_next(reader, hash, chunk, position, size - position, observer);
    if (code != PE_OK) return code;
  }
  const u32 tail = static_cast<u32>(size % DIGEST_PADDING);
  if (tail != 0) {
    mem_fill(chunk.data(), 0, DIGEST_PADDING - tail);
    hash->update(chunk.data(), 0, DIGEST_PADDING - tail);
  }
  hash->finish(nullptr, 0, 0);

  // Bytes behind the certificate table are hashed, but the verifier refuses them.
  if (cert_table_offset != 0 && cert_table_size != 0 &&
      static_cast<u64>(cert_table_offset) + cert_table_size != size) {
    extra_data = 1;
    data_after_table = true;
  }

  const i32 digest_size = hash->digest_size();
  if (!out.resize(digest_size)) return PE_NO_MEMORY;
  mem_copy(out.data(), hash->digest(), static_cast<usize>(digest_size));
  return PE_OK;
}

}  // namespace kz
