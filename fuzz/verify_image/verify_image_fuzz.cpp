// Whole-file verification of hostile module files: the PE reader, the
// signature entry, the PKCS#7 structures, the signer, its proofs of time and
// the chain, against the test root and the test publisher. Nothing may crash
// or leak; a file that is not one of the seeds unchanged is never expected
// to verify, but no assertion depends on that.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "bridge/host_files.h"
#include "fuzz/fuzz_host.h"
#include "verify/verify_image.h"
#include "x509/cert_store.h"

namespace {

const std::string& test_root() {
  static const std::string der = [] {
    std::ifstream in(std::string(KZ_SOURCE_DIR) + "/tests/verify/fixtures/roots/testwerk-root.der",
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return der;
}

const std::string& scratch_path() {
  static const std::string path = "/tmp/kz-verify-fuzz-" + std::to_string(getpid()) + ".dll";
  return path;
}

void run(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(scratch_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  sim::set_root("");
  sim::set_current_time(1748736000);
  const std::string& root = test_root();
  kz::RootBytes roots[] = {
      {reinterpret_cast<const kz::u8*>(root.data()), static_cast<kz::i32>(root.size())}};
  kz::CertStore* store = kz::create_store(roots, 1);
  if (!store) abort();
  static const kz::NameRule rules[] = {
      {u"CN", u"Testwerk Pr\u00fcfmodule"}, {u"O", u"Testwerk Pr\u00fcfmodule"}, {u"C", u"ZZ"}};
  static const kz::PolicyTable table = {3, rules};
  static const kz::PublisherPolicy policy = {kz::POLICY_EVERY_ATTRIBUTE, &table};
  const std::u16string path = sim::widen(scratch_path());
  kz::HostWord handle = 0;
  if (kz::host_open_file(path.c_str(), kz::ACCESS_VERIFY, kz::DISPOSITION_EXISTING, handle)) {
    kz::HostFileReader reader(handle);
    (void)kz::verify_image_signature(store, &reader, &policy);
  }
  kz::destroy_store(store);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kz_fuzz::run_on_simulator([&] { run(data, size); });
}
