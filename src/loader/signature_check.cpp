#include "loader/signature_check.h"

#include "entry/bridge/host_files.h"
#include "loader/mapped_image_check.h"
#include "x509/chain_flags.h"
#include "x509/store_lifecycle.h"

namespace kz {

SignatureCheck::~SignatureCheck() { host_delete(reader_); }

bool SignatureCheck::accept(const wchar* path) {
  const CertStore* store = trust_store();
  if (!store) {
    return host_call(HOST_VERIFY_FILE, reinterpret_cast<HostWord>(path),
                     static_cast<HostWord>(CHAIN_FLAGS_MODULE)) == RESULT_OK;
  }
  HostWord handle;
  if (!host_open_file(path, ACCESS_VERIFY, DISPOSITION_EXISTING, handle)) return false;
  reader_ = host_new<HostFileReader>(handle);
  if (!reader_) {
    host_close_file(handle);
    return false;
  }
  return verify_image_signature(store, reader_, &kBuiltinPublisherPolicy, &verified_) ==
         VERIFY_OK;
}

bool SignatureCheck::confirm_mapping(const KernelImage& image) {
  return !reader_ || mapped_image_matches(*reader_, verified_, image);
}

}  // namespace kz
