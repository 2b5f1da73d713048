// Throughput of the hash contexts on 64 KiB pieces (the size the image digest
// feeds), beside OpenSSL's digests on the same data.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "crypto/sha2.h"

namespace {

constexpr std::size_t kPiece = 64 * 1024;

const std::vector<kz::u8>& piece() {
  static const std::vector<kz::u8> data = [] {
    std::vector<kz::u8> d(kPiece);
    kz::u32 x = 12345;
    for (auto& b : d) {
      x = x * 1103515245u + 12345u;
      b = static_cast<kz::u8>(x >> 16);
    }
    return d;
  }();
  return data;
}

void ours(benchmark::State& state, kz::i32 algorithm) {
  kz::Md5Context md5;
  kz::Sha1Context sha1;
  kz::Sha2Context sha256(32), sha512(64);
  kz::HashContext* ctx = algorithm == kz::HASH_MD5    ? static_cast<kz::HashContext*>(&md5)
                         : algorithm == kz::HASH_SHA1 ? static_cast<kz::HashContext*>(&sha1)
                         : algorithm == kz::HASH_SHA256 ? static_cast<kz::HashContext*>(&sha256)
                                                        : static_cast<kz::HashContext*>(&sha512);
  const auto& data = piece();
  for (auto _ : state) {
    ctx->update(data.data(), 0, data.size());
    benchmark::ClobberMemory();
  }
  ctx->finish(nullptr, 0, 0);
  benchmark::DoNotOptimize(ctx->digest());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPiece);
}

void openssl(benchmark::State& state, const EVP_MD* md) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  const auto& data = piece();
  for (auto _ : state) {
    EVP_DigestUpdate(ctx, data.data(), data.size());
    benchmark::ClobberMemory();
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, out, &n);
  benchmark::DoNotOptimize(out);
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPiece);
}

}  // namespace

BENCHMARK_CAPTURE(ours, md5, kz::HASH_MD5);
BENCHMARK_CAPTURE(openssl, md5, EVP_md5());
BENCHMARK_CAPTURE(ours, sha1, kz::HASH_SHA1);
BENCHMARK_CAPTURE(openssl, sha1, EVP_sha1());
BENCHMARK_CAPTURE(ours, sha256, kz::HASH_SHA256);
BENCHMARK_CAPTURE(openssl, sha256, EVP_sha256());
BENCHMARK_CAPTURE(ours, sha512, kz::HASH_SHA512);
BENCHMARK_CAPTURE(openssl, sha512, EVP_sha512());
