// rsa_verify_repeat: checks the SHA-256 signature of the e = 65537 fixture key
// of BITS bits COUNT times on the host simulator. Built in the x86 flavour so
// that bench/rsa-instructions can count the 32-bit instructions of one
// verification under qemu-i386 (the count with COUNT = 1 minus COUNT = 0).
//
//   rsa_verify_repeat BITS COUNT

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/pkcs1.h"
#include "host/simulator.h"

namespace {

std::vector<kz::u8> hex_bytes(std::string hex) {
  if (hex.size() % 2) hex.insert(hex.begin(), '0');
  std::vector<kz::u8> out;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    out.push_back(static_cast<kz::u8>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

kz::ByteView view(const std::vector<kz::u8>& b) {
  kz::ByteView v;
  if (!v.set_bytes(b.data(), static_cast<kz::i32>(b.size()))) std::exit(2);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: rsa_verify_repeat BITS COUNT\n");
    return 2;
  }
  const std::string name = std::string("rsa") + argv[1] + "e65537";
  const int count = std::atoi(argv[2]);
  int bits = 0;
  std::vector<kz::u8> modulus, exponent, digest, signature;
  std::ifstream in(KZ_SOURCE_DIR "/tests/crypto/fixtures/signatures.txt");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> r;
    for (std::string w; fields >> w;) r.push_back(w);
    if (r.size() == 5 && r[0] == "key" && r[1] == name) {
      bits = std::stoi(r[2]);
      modulus = hex_bytes(r[3]);
      exponent = hex_bytes(r[4]);
    }
    if (r.size() == 7 && r[0] == "sig" && r[1] == name && r[6] == "sha256-digestinfo") {
      digest = hex_bytes(r[4]);
      signature = hex_bytes(r[5]);
    }
  }
  if (signature.empty()) {
    std::fprintf(stderr, "no fixture signature for %s\n", name.c_str());
    return 2;
  }
  sim::reset();
  kz::set_active_host(sim::sim_service);
  int failures = 0;
  {
    auto key = kz::make_rsa_public_key();
    kz::RsaKeyMaterial material;
    material.modulus = view(modulus);
    material.exponent = view(exponent);
    if (!key || !key->set_key_size(bits) || !key->load_key(material)) return 2;
    const kz::ByteView d = view(digest), s = view(signature);
    for (int i = 0; i < count; ++i)
      failures += !kz::verify_rsa_signature(key.get(), d, kz::HASH_SHA256, s);
  }
  kz::set_active_host(nullptr);
  if (failures) std::fprintf(stderr, "%d verifications failed\n", failures);
  return failures ? 1 : 0;
}
