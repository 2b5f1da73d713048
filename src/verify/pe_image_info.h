#pragma once
// What verification needs from a PE file, read through an ImageReader: the
// header check (where the checksum, the certificate directory entry and the
// certificate table lie), the signature entry, and the image digest: a hash
// over the whole file except the checksum field, the certificate directory
// entry and the certificate table, zero-padded to a multiple of 8 bytes,
// streamed through one 64 KiB buffer.
//
// Each operation parses the headers again itself, so each may be called
// alone; they move the reader's position freely.

#include "crypto/hash_context.h"
#include "runtime/byte_view.h"
#include "verify/digest_observer.h"
#include "verify/image_reader.h"

namespace kz {

// Codes of PeImageInfo operations (0 is success), a type of their own.
enum class PeCode : u32 {};
constexpr PeCode PE_OK{0};
constexpr PeCode PE_NO_SIGNATURE{1};  // the certificate table is empty
constexpr PeCode PE_NO_MEMORY{12};
constexpr PeCode PE_NO_READER{18};            // reader or hash context missing
constexpr PeCode PE_READ_FAILED{19};          // a read failed or came up short
constexpr PeCode PE_SIGNATURE_TOO_LARGE{20};  // table or entry above 1 MiB, or an empty entry
constexpr PeCode PE_BAD_CERT_TABLE{21};       // table offset without a size
constexpr PeCode PE_TOO_MANY_RANGES{24};      // a fourth skip range
constexpr PeCode PE_BAD_FORMAT{47};           // not a supported PE file, or a table too small
constexpr PeCode PE_OUT_OF_RANGE{48};         // outside the file, 4 GiB or more, or inconsistent
constexpr PeCode PE_SEEK_FAILED{49};          // no handle, or a seek failed
constexpr PeCode PE_MISALIGNED_TABLE{50};     // the table does not start on an 8-byte boundary

// The largest certificate table and signature entry read: some twenty times
// what a signature with its chains, timestamps and a nested signature takes,
// and no more than the parse of one (ASN1_MAX_ELEMENTS) can use. A larger
// table is refused before anything of it is read into host memory.
constexpr u32 PE_MAX_SIGNATURE_SIZE = 0x100000;
// The digest streams the file through a buffer of this size.
constexpr u32 PE_DIGEST_CHUNK = 0x10000;

class PeImageInfo {
 public:
  PeImageInfo() = default;
  PeImageInfo(const PeImageInfo&) = delete;
  PeImageInfo& operator=(const PeImageInfo&) = delete;

  // The headers pass parse_headers.
  [[nodiscard]] bool check_image(ImageReader* reader);
  // On PE_OK, out holds the content of the first certificate-table entry of
  // type PKCS#7 signed data (without its 8-byte entry header).
  [[nodiscard]] PeCode read_signature_blob(ImageReader* reader, ByteView& out);
  // On PE_OK, out holds the finished digest. The hash is used from its
  // current state (the caller runs init first). An observer sees every
  // hashed piece of the file as it is read.
  [[nodiscard]] PeCode compute_image_digest(ImageReader* reader, HashContext* hash, ByteView& out,
                                            DigestObserver* observer = nullptr);

  // Filled by every parse of the headers.
  i64 file_size = 0;
  u32 cert_table_offset = 0;
  u32 cert_table_size = 0;
  u32 checksum_offset = 0;         // PE header offset + 88
  u32 directory_entry_offset = 0;  // PE header offset + 152 (PE32) or + 168 (PE32+)
  u16 magic = 0;                   // of the optional header: PE32 or PE32+
  u16 machine = 0;                 // the file header's machine type
  // Set when the certificate table holds more than the signature entry or
  // data follows the table; never cleared. Verification refuses such a file.
  u8 extra_data = 0;
  // Which of the two it was (both may be).
  bool entries_beside_signature = false;
  bool data_after_table = false;

  // Fills the fields above; the first failure's code.
  [[nodiscard]] PeCode parse_headers(ImageReader* reader);
};

}  // namespace kz
