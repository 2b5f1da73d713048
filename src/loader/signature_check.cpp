#include "loader/signature_check.h"

#include "bridge/host_files.h"
#include "loader/mapped_image_check.h"
#include "runtime/text.h"
#include "x509/chain_flags.h"
#include "x509/store_lifecycle.h"

namespace kz {

namespace {

// Reading, and sharing reading only: no one may write, delete or rename the
// file while the loader holds it. A link in its place is opened as itself.
constexpr FileOpening HOLD_FOR_READING = {
    FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE_ACCESS, FILE_SHARE_READ, FILE_OPEN,
    FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT};

}  // namespace

HostFileReader* open_file_reader(const wchar* path, u32 access) {
  HostWord handle;
  if (!host_open_file(path, access, DISPOSITION_EXISTING, handle)) return nullptr;
  HostFileReader* reader = host_new<HostFileReader>(handle);
  if (!reader) host_close_file(handle);
  return reader;
}

SignatureCheck::~SignatureCheck() { host_delete(reader_); }

bool SignatureCheck::accept(const ModulePath& path) {
  const CertStore* store = trust_store();
  if (!store && !hold_for_host(path)) return false;
  reader_ = open_file_reader(path.text, ACCESS_VERIFY);
  if (!reader_) return false;
  if (store)
    accepted_ = verify_image_signature(store, reader_, &kBuiltinPublisherPolicy,
                                       &kBuiltinTrustLists, &checked_) == VERIFY_OK;
  else
    accepted_ = ask_host(path.text);
  return accepted_;
}

bool SignatureCheck::hold_for_host(const ModulePath& path) {
  if (!file_content_routines_present() || !held_folder_.open(path)) return false;
  // Relative to its folder, or (a path without folders) by its name.
  const usize start = held_folder_.folder() ? held_folder_.end() : 0;
  const wchar* name = path.text + start;
  const bool opened =
      held_file_.open(held_folder_.folder(), name, text_length(name), HOLD_FOR_READING);
  return opened && is_plain_file(held_file_);
}

// What the host checks by name is the file held: the digest taken through
// the loader's handle first is what the mapping must match.
bool SignatureCheck::ask_host(const wchar* path) {
  return take_image_digest(*reader_, checked_) &&
         host_call(HOST_VERIFY_FILE, reinterpret_cast<HostWord>(path),
                   static_cast<HostWord>(CHAIN_FLAGS_MODULE)) == RESULT_OK;
}

bool SignatureCheck::confirm_mapping(const KernelImage& image) {
  return !reader_ || (accepted_ && mapped_image_matches(*reader_, checked_, image));
}

}  // namespace kz
