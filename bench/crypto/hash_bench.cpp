// Throughput of the hash contexts on 64 KiB pieces (the size the image digest
// feeds), beside OpenSSL's digests on the same data: ours on the scalar code,
// and SHA-1 and SHA-256 on the processor's SHA instructions (ours_sha), each
// piece under one save and restore of the extended processor state through
// the simulator's kernel routines (which FXSAVE and FXRSTOR for real); that
// pair alone is timed too (ours_sha/save_restore).

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "bridge/extended_state.h"
#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "crypto/sha2.h"
#include "crypto/sha_instructions.h"
#include "entry/routine_resolver.h"
#include "host/simulator.h"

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

// Feeds the context 64 KiB pieces for as long as the benchmark runs.
void hash_pieces(benchmark::State& state, kz::HashContext& ctx) {
  const auto& data = piece();
  for (auto _ : state) {
    ctx.update(data.data(), 0, data.size());
    benchmark::ClobberMemory();
  }
  ctx.finish(nullptr, 0, 0);
  benchmark::DoNotOptimize(ctx.digest());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPiece);
}

void ours(benchmark::State& state, kz::i32 algorithm) {
  kz::Md5Context md5;
  kz::Sha1Context sha1;
  kz::Sha2Context sha256(32), sha512(64);
  kz::HashContext* ctx = algorithm == kz::HASH_MD5      ? static_cast<kz::HashContext*>(&md5)
                         : algorithm == kz::HASH_SHA1   ? static_cast<kz::HashContext*>(&sha1)
                         : algorithm == kz::HASH_SHA256 ? static_cast<kz::HashContext*>(&sha256)
                                                        : static_cast<kz::HashContext*>(&sha512);
  hash_pieces(state, *ctx);
}

// The simulator as host and kernel, its log off (a log growing over millions
// of calls would slow every call), and this processor's SHA routines.
class InstructionPath {
 public:
  InstructionPath() {
    sim::reset();
    sim::set_call_logging(false);
    kz::set_active_host(sim::sim_service);
    (void)kz::resolve_kernel_routines();  // the simulator's, the state save among them
    const kz::ShaInstructionSet set = kz::sha_instructions_for(kz::read_cpuid());
    available_ = set.sha1 && set.sha256;
    kz::install_sha_instructions(set);
  }
  ~InstructionPath() {
    kz::install_sha_instructions({nullptr, nullptr});
    kz::reset_kernel_routines();
    kz::set_active_host(nullptr);
    sim::reset();
  }
  bool available() const { return available_; }

 private:
  bool available_ = false;
};

void ours_sha(benchmark::State& state, kz::i32 algorithm) {
  InstructionPath path;
  if (!path.available()) return state.SkipWithError("no SHA instructions here");
  kz::Sha1Context sha1;
  kz::Sha2Context sha256(32);
  hash_pieces(state, algorithm == kz::HASH_SHA1 ? static_cast<kz::HashContext&>(sha1)
                                                : static_cast<kz::HashContext&>(sha256));
  const kz::ShaPath which = algorithm == kz::HASH_SHA1 ? kz::ShaPath::SHA1 : kz::ShaPath::SHA256;
  if (kz::sha_path_state(which) != kz::ShaPathState::READY)
    state.SkipWithError("the SHA instruction path was not used");
}

// The save and restore each piece pays.
void ours_sha_save_restore(benchmark::State& state) {
  InstructionPath path;
  for (auto _ : state) {
    kz::ExtendedStateSave save;
    if (!save.save()) return state.SkipWithError("the save was refused");
  }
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
BENCHMARK_CAPTURE(ours_sha, sha1, kz::HASH_SHA1);
BENCHMARK_CAPTURE(openssl, sha1, EVP_sha1());
BENCHMARK_CAPTURE(ours, sha256, kz::HASH_SHA256);
BENCHMARK_CAPTURE(ours_sha, sha256, kz::HASH_SHA256);
BENCHMARK_CAPTURE(openssl, sha256, EVP_sha256());
BENCHMARK(ours_sha_save_restore)->Name("ours_sha/save_restore");
BENCHMARK_CAPTURE(ours, sha512, kz::HASH_SHA512);
BENCHMARK_CAPTURE(openssl, sha512, EVP_sha512());
