// oid_from_text on arbitrary text: a success must be a minimal DER OBJECT
// IDENTIFIER whose sub-identifiers are the text's arcs; nothing may leak,
// also when allocations fail.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "asn1/asn1_node.h"
#include "asn1/oid_from_text.h"
#include "bridge/host_call.h"
#include "host/simulator.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "oid_from_text: %s\n", what);
    __builtin_trap();
  }
}

// Arcs of the text between dots, empty ones skipped.
std::vector<std::string> arcs_of(const std::string& text) {
  std::vector<std::string> arcs;
  std::string arc;
  for (char c : text + ".") {
    if (c != '.') {
      arc += c;
    } else if (!arc.empty()) {
      arcs.push_back(arc);
      arc.clear();
    }
  }
  return arcs;
}

bool all_digits(const std::string& s) {
  if (s.empty() || s.size() > 12) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

void check(const std::string& text, bool allocations_may_fail) {
  kz::ByteView out;
  if (!kz::oid_from_text(text.c_str(), out)) return;
  const uint8_t* der = out.data();
  const int32_t n = out.length();
  require(n >= 3 && n <= 127, "element size");
  require(der[0] == 0x06 && der[1] == n - 2, "element header");
  require((der[n - 1] & 0x80) == 0, "last sub-identifier unfinished");

  std::vector<uint64_t> subids;
  uint64_t value = 0;
  bool fresh = true;
  for (int32_t i = 2; i < n; ++i) {
    require(!(fresh && der[i] == 0x80), "sub-identifier not minimal");
    value = value << 7 | (der[i] & 0x7F);
    fresh = (der[i] & 0x80) == 0;
    if (fresh) {
      subids.push_back(value);
      value = 0;
    }
  }
  std::vector<std::string> arcs = arcs_of(text);
  require(arcs.size() >= 2 && subids.size() == arcs.size() - 1, "one sub-identifier per arc");
  if (all_digits(arcs[0]) && all_digits(arcs[1]))
    require(subids[0] == 40 * std::stoull(arcs[0]) + std::stoull(arcs[1]), "first sub-identifier");
  for (size_t i = 2; i < arcs.size(); ++i) {
    if (all_digits(arcs[i])) require(subids[i - 1] == std::stoull(arcs[i]), "arc value");
    require(subids[i - 1] <= 0x7FFFFFFF, "arc above 2^31 - 1");
  }

  kz::SharedRef<kz::Asn1Node> node = kz::parse_asn1(out, true);
  if (node)
    require(node->identifier == 0x06 && node->content.length() == n - 2, "does not parse back");
  else
    require(allocations_may_fail, "does not parse back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool host_set = (kz::set_active_host(sim::sim_service), true);
  (void)host_set;
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  check(text, false);
  sim::fail_allocation(1 + size % 3);
  check(text, true);
  sim::fail_allocation(0);
  require(sim::memory_stats().live_blocks == 0, "memory leaked");
  // The simulator logs every call; forgetting the log within the run keeps
  // libFuzzer's malloc accounting balanced (no leak scan on every input).
  sim::reset();
  return 0;
}
