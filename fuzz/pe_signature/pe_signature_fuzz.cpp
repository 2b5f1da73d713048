// Module files as an attacker would shape them, read through the simulator's
// file services: the header check, the signature entry and the image digest
// must stay inside the file, end, and leak nothing. A digest that succeeds
// must have absorbed exactly the file without its skipped fields, padded
// with zeros to a multiple of 8 bytes.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bridge/host_files.h"
#include "fuzz/fuzz_host.h"
#include "tests/verify/pe_file_builder.h"
#include "tests/verify/recording_hash.h"
#include "verify/pe_image_info.h"

namespace {

// One folder for the whole run, removed at exit.
struct ScratchFolder {
  ScratchFolder() {
    char templ[] = "/tmp/kz-pe-fuzz-XXXXXX";
    if (!mkdtemp(templ)) abort();
    path = templ;
  }
  ~ScratchFolder() { std::filesystem::remove_all(path); }
  std::string path;
};

void check(bool holds) {
  if (!holds) __builtin_trap();
}

void run(const kz_test::Bytes& file, const std::string& folder) {
  sim::set_root(folder);
  {
    std::FILE* out = std::fopen((folder + "/image.dll").c_str(), "wb");
    if (!out) abort();
    if (!file.empty() && std::fwrite(file.data(), 1, file.size(), out) != file.size()) abort();
    std::fclose(out);
  }
  kz::HostWord handle = 0;
  if (!kz::host_open_file(u"\\image.dll", kz::ACCESS_VERIFY, kz::DISPOSITION_EXISTING, handle))
    abort();
  {
    kz::HostFileReader reader(handle);
    kz::PeImageInfo headers;
    const bool headers_pass = headers.check_image(&reader);
    if (headers_pass) {
      check(headers.file_size == static_cast<kz::i64>(file.size()));
      check(headers.checksum_offset + 4 <= file.size());
      check(headers.directory_entry_offset + 8 <= file.size());
    }

    kz::PeImageInfo blob_info;
    kz::ByteView blob;
    if (blob_info.read_signature_blob(&reader, blob) == kz::PE_OK) {
      check(headers_pass);
      check(blob.length() > 0 &&
            static_cast<kz::u32>(blob.length()) + 8 <= blob_info.cert_table_size);
      check(static_cast<std::uint64_t>(blob_info.cert_table_offset) + blob_info.cert_table_size <=
            file.size());
    }

    kz::PeImageInfo info;
    kz_test::RecordingHash hash;
    kz::ByteView digest;
    if (info.compute_image_digest(&reader, &hash, digest) == kz::PE_OK) {
      check(headers_pass && hash.finished && digest.length() == hash.digest_size());
      std::vector<std::pair<std::uint32_t, std::uint32_t>> skipped = {
          {info.checksum_offset, 4}, {info.directory_entry_offset, 8}};
      if (info.cert_table_offset != 0)
        skipped.emplace_back(info.cert_table_offset, info.cert_table_size);
      check(hash.absorbed == kz_test::digest_input(file, skipped));
      const bool table_ends_the_file =
          static_cast<std::uint64_t>(info.cert_table_offset) + info.cert_table_size == file.size();
      check(info.extra_data == (info.cert_table_offset != 0 && !table_ends_the_file ? 1 : 0));
    }
  }
  if (sim::open_handles() != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ScratchFolder folder;
  const kz_test::Bytes file(data, data + size);
  return kz_fuzz::run_on_simulator([&] { run(file, folder.path); });
}
