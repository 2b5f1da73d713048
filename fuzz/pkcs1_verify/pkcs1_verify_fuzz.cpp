// PKCS #1 verification on a fixed key with hostile digests and signatures.
// Input: algorithm octet, mode octet, digest, signature. Mode bit 1 takes the
// digest length from the next octet instead of the algorithm's digest size
// (bit 0 is unused, kept so that the corpus reads as before).

#include <cstdint>
#include <cstdlib>
#include <string>

#include "crypto/make_hash.h"
#include "crypto/pkcs1.h"
#include "host/simulator.h"

namespace {

#include "fuzz_key.inc"

kz::ByteView view_of_hex(const char* hex) {
  std::string bytes;
  std::string h = hex;
  if (h.size() % 2) h.insert(h.begin(), '0');
  for (std::size_t i = 0; i < h.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoul(h.substr(i, 2), nullptr, 16)));
  kz::ByteView v;
  if (!v.set_bytes(bytes.data(), static_cast<kz::i32>(bytes.size()))) abort();
  return v;
}

kz::ByteView view_of(const std::uint8_t* data, std::size_t size) {
  kz::ByteView v;
  if (size && !v.set_bytes(data, static_cast<kz::i32>(size))) abort();
  return v;
}

void run(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const kz::i32 algorithm = data[0] % 9;
  const std::uint8_t mode = data[1];
  data += 2;
  size -= 2;
  std::size_t digest_size = static_cast<std::size_t>(kz::hash_digest_size(algorithm));
  if (algorithm == kz::HASH_NONE) digest_size = 20;
  if (mode & 2) {
    if (size < 1) return;
    digest_size = data[0];
    ++data;
    --size;
  }
  if (digest_size > size) return;

  auto key = kz::make_rsa_public_key();
  if (!key) abort();
  kz::RsaKeyMaterial material;
  material.modulus = view_of_hex(kModulusHex);
  material.exponent = view_of_hex(kExponentHex);
  if (!key->set_key_size(kKeyBits) || !key->load_key(material)) abort();

  const kz::ByteView digest = view_of(data, digest_size);
  const kz::ByteView signature = view_of(data + digest_size, size - digest_size);
  (void)kz::verify_rsa_signature(key.get(), digest, algorithm, signature);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sim::reset();
  kz::set_active_host(sim::sim_service);
  run(data, size);
  if (sim::memory_stats().live_blocks != 0) abort();  // a leak on some path
  kz::set_active_host(nullptr);
  return 0;
}
