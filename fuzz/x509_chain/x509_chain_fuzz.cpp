// Chain building over hostile certificate bags. Input: records of a 16-bit
// big-endian length and that many bytes; record 0 is the store's one anchor,
// record 1 the certificate to validate, the rest the extra certificates
// (records that do not parse are left out). Nothing may crash or leak, and
// no walk may build a chain longer than the bound.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "tests/support/test_times.h"
#include "x509/chain.h"

namespace {

using kz_test::JUNE_2025;

struct Record {
  const std::uint8_t* bytes;
  kz::i32 length;
};

std::vector<Record> split(const std::uint8_t* data, std::size_t size) {
  std::vector<Record> records;
  std::size_t pos = 0;
  while (size - pos >= 2) {
    std::size_t length = (static_cast<std::size_t>(data[pos]) << 8) | data[pos + 1];
    pos += 2;
    if (length > size - pos) length = size - pos;
    records.push_back({data + pos, static_cast<kz::i32>(length)});
    pos += length;
  }
  return records;
}

void run(const std::uint8_t* data, std::size_t size) {
  std::vector<Record> records = split(data, size);
  if (records.size() < 2) return;
  kz::RootBytes anchor[] = {{records[0].bytes, records[0].length}};
  kz::CertStore* store = kz::create_store(anchor, 1);
  {
    kz::SharedRef<kz::Certificate> subject =
        kz::parse_certificate(records[1].bytes, records[1].length);
    kz::CertificateList bag;
    for (std::size_t i = 2; i < records.size(); ++i) {
      kz::SharedRef<kz::Certificate> c = kz::parse_certificate(records[i].bytes, records[i].length);
      if (c && !bag.append(c)) abort();
    }
    for (kz::ChainFlags flags : {kz::CHAIN_FLAGS_MODULE, kz::CHAIN_FLAGS_TIMESTAMP}) {
      kz::ChainContext context(store);
      if (!kz::set_extra_certificates(context, bag)) abort();
      (void)kz::verify_chain(context, flags, JUNE_2025, subject);
      if (context.chain && context.chain->count() > kz::CHAIN_MAX_LENGTH) abort();
    }
  }
  kz::destroy_store(store);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kz_fuzz::run_on_simulator([&] { run(data, size); });
}
