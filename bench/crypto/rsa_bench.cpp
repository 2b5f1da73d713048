// RSA PKCS #1 v1.5 verification (SHA-256, e = 65537) for 2048- and 4096-bit
// keys from the test fixtures, beside OpenSSL's EVP_PKEY_verify. Ours runs on
// the host simulator, whose tracked allocator is part of the cost; its call
// log is off, since a log growing over thousands of iterations slows every
// host call more the longer the run.

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/pkcs1.h"
#include "host/simulator.h"

namespace {

using Bytes = std::vector<unsigned char>;

// An odd digit count gets a leading zero, so the pairs line up from the low end: "10001" becomes
// "010001" and then 01 00 01, which is 65537. An empty string gives no bytes, and std::stoul
// throws on a pair that doesn't start as a number.
Bytes hex_bytes(std::string hex) {
  if (hex.size() % 2) hex.insert(hex.begin(), '0');
  Bytes out;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The big-endian values of one fixture. The defaults, zero bits and empty vectors, remain when no
// line matches.
struct Case {
  int bits = 0;
  Bytes modulus, exponent, digest, signature;
};

// The SHA-256 DigestInfo signature of the e = 65537 key of `bits` bits.
Case load_case(int bits) {
  // If the file can't be opened, the first getline fails and the empty Case is returned, which the
  // callers detect by its empty signature.
  std::ifstream in(KZ_SOURCE_DIR "/tests/crypto/fixtures/signatures.txt");
  const std::string name = "rsa" + std::to_string(bits) + "e65537";
  Case c;
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::vector<std::string> r;
    for (std::string w; f >> w;) r.push_back(w);
    // Fields are split at whitespace: "key", name, bits, modulus, exponent. Key and signature
    // lines each fill their own members, so their order in the file doesn't matter.
    if (r.size() == 5 && r[0] == "key" && r[1] == name) {
      c.bits = std::stoi(r[2]);
      c.modulus = hex_bytes(r[3]);
      c.exponent = hex_bytes(r[4]);
    }
    if (r.size() == 7 && r[0] == "sig" && r[1] == name && r[6] == "sha256-digestinfo") {
      c.digest = hex_bytes(r[4]);
      c.signature = hex_bytes(r[5]);
    }
  }
  return c;
}

kz::ByteView view(const Bytes& b) {
  kz::ByteView v;
  v.set_bytes(b.data(), static_cast<kz::i32>(b.size()));
  return v;
}

void ours(benchmark::State& state, int bits) {
  const Case c = load_case(bits);
  if (c.signature.empty()) return state.SkipWithError("no fixture");
  sim::reset();
  sim::set_call_logging(false);
  // The host is set before the key and views exist, and the inner block destroys them before it is
  // cleared, so their memory is released while the simulator is still active.
  kz::set_active_host(sim::sim_service);
  {
    auto key = kz::make_rsa_public_key();
    kz::RsaKeyMaterial material;
    material.modulus = view(c.modulus);
    material.exponent = view(c.exponent);
    if (!key || !key->set_key_size(c.bits) || !key->load_key(material))
      return state.SkipWithError("key refused");
    // Built once ahead of the loop, so that only verification is timed.
    const kz::ByteView digest = view(c.digest), signature = view(c.signature);
    for (auto _ : state) {
      if (!kz::verify_rsa_signature(key.get(), digest, kz::HASH_SHA256, signature))
        return state.SkipWithError("signature refused");
    }
  }
  kz::set_active_host(nullptr);
  sim::reset();
}

void openssl(benchmark::State& state, int bits) {
  const Case c = load_case(bits);
  if (c.signature.empty()) return state.SkipWithError("no fixture");
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  BIGNUM* n = BN_bin2bn(c.modulus.data(), static_cast<int>(c.modulus.size()), nullptr);
  BIGNUM* e = BN_bin2bn(c.exponent.data(), static_cast<int>(c.exponent.size()), nullptr);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  // The builder refers to n and e until this call, so they must live at least this long.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_fromdata_init(from);
  EVP_PKEY_fromdata(from, &pkey, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  EVP_PKEY_verify_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  // With a digest algorithm set, EVP_PKEY_verify takes the bare hash and checks the DigestInfo
  // around it itself. Both settings need the verify_init before them.
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  for (auto _ : state) {
    if (EVP_PKEY_verify(ctx, c.signature.data(), c.signature.size(), c.digest.data(),
                        c.digest.size()) != 1) {
      state.SkipWithError("OpenSSL refused the signature");
      // Leaves the loop rather than the function, so the frees below still run.
      break;
    }
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  EVP_PKEY_CTX_free(from);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
}

}  // namespace

// Each size is registered as a neighbouring pair, so the two results print together.
BENCHMARK_CAPTURE(ours, rsa2048, 2048)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(openssl, rsa2048, 2048)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ours, rsa4096, 4096)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(openssl, rsa4096, 4096)->Unit(benchmark::kMicrosecond);
