// The ASN.1 tree on a real certificate (a 1239-byte root): parse, copy and
// rebuild every node, beside OpenSSL's d2i_ASN1_SEQUENCE_ANY, a generic parse
// into a tree of ASN1_TYPEs. Ours runs on the host simulator, whose tracked
// allocator is part of the cost.

#include <benchmark/benchmark.h>
#include <openssl/asn1.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "asn1/asn1_node.h"
#include "bridge/host_call.h"
#include "host/simulator.h"

namespace {

const std::vector<kz::u8>& certificate() {
  static const std::vector<kz::u8> der = [] {
    std::ifstream in(KZ_SOURCE_DIR "/src/x509/roots/05-verisign-class3-pca-g5.der",
                     std::ios::binary);
    return std::vector<kz::u8>(std::istreambuf_iterator<char>(in), {});
  }();
  return der;
}

struct Host {
  Host() {
    sim::reset();
    kz::set_active_host(sim::sim_service);
  }
  ~Host() { kz::set_active_host(nullptr); }
};

kz::ByteView input_view() {
  kz::ByteView v;
  v.set_bytes(certificate().data(), static_cast<kz::i32>(certificate().size()));
  return v;
}

void mark_stale(kz::Asn1Node& node) {
  node.flags |= kz::ASN1_STALE;
  for (auto& child : node.children) mark_stale(child);
}

void BM_ParseCertificate(benchmark::State& state) {
  Host host;
  kz::ByteView input = input_view();
  kz::i32 length = input.length();
  for (auto _ : state) {
    kz::SharedRef<kz::Asn1Node> root = kz::parse_asn1(input, true);
    if (!root) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root.get());
    root.release();
    state.PauseTiming();
    sim::reset();  // the simulator's call log would grow without end
    input = input_view();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * length);
  input.clear();
}
BENCHMARK(BM_ParseCertificate);

void BM_CopyAndRebuildCertificate(benchmark::State& state) {
  Host host;
  kz::ByteView input = input_view();
  kz::SharedRef<kz::Asn1Node> root = kz::parse_asn1(input, true);
  for (auto _ : state) {
    kz::Asn1Node copy;
    if (!kz::copy_node(copy, *root)) state.SkipWithError("copy failed");
    mark_stale(copy);  // a walk over ~100 nodes: small beside the rest
    if (kz::get_encoding(copy).length() != input.length()) state.SkipWithError("rebuild differs");
  }
  state.SetBytesProcessed(state.iterations() * input.length());
}
// A fixed count: the simulator's call log grows with every iteration.
BENCHMARK(BM_CopyAndRebuildCertificate)->Iterations(20000);

void BM_OpenSslParseCertificate(benchmark::State& state) {
  const auto& der = certificate();
  for (auto _ : state) {
    const unsigned char* p = der.data();
    ASN1_SEQUENCE_ANY* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
    if (!seq) state.SkipWithError("OpenSSL parse failed");
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(der.size()));
}
BENCHMARK(BM_OpenSslParseCertificate);

}  // namespace
