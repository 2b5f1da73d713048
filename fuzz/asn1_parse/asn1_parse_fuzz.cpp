// parse_asn1 on hostile bytes: every view must lie inside the input and
// inside its parent, re-encoding must reproduce the input or a tree of the
// same shape, copies must compare equal, and no path may leak, also when
// allocations fail.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "asn1/asn1_node.h"
#include "bridge/host_call.h"
#include "host/simulator.h"

namespace {

using kz::Asn1Node;
using kz::ByteView;
using kz::SharedRef;

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "asn1_parse: %s\n", what);
    __builtin_trap();
  }
}

bool inside(const ByteView& inner, const ByteView& outer) {
  return inner.length() == 0 ||
         (inner.buffer().get() == outer.buffer().get() && inner.offset() >= outer.offset() &&
          inner.offset() + inner.length() <= outer.offset() + outer.length());
}

// Views of every node lie inside the input; a child's encoding follows its
// previous sibling's; a node's content lies inside its encoding.
void check_views(const Asn1Node& node, const ByteView& input) {
  require(inside(node.encoding, input), "encoding outside the input");
  require(inside(node.content, node.encoding), "content outside the encoding");
  require(!node.has(kz::ASN1_STALE), "a parsed node is stale");
  int32_t next = -1;
  for (const Asn1Node& child : node.children) {
    require(inside(child.encoding, input), "child outside the input");
    if (next >= 0) require(child.encoding.offset() == next, "children not contiguous");
    next = child.encoding.offset() + child.encoding.length();
    if (!node.has(kz::ASN1_INDEFINITE) || node.content.length() > 0)
      require(inside(child.encoding, node.content), "child outside its parent's content");
    check_views(child, input);
  }
}

// Identifier, indefinite flag, children and leaf contents. End-of-contents
// markers are written back as 00 00 whatever they held, so only their
// identifier counts.
std::string shape(const Asn1Node& node) {
  std::string out(1, static_cast<char>(node.identifier));
  if (node.identifier == kz::ASN1_END_OF_CONTENTS) return out + ";";
  out += node.has(kz::ASN1_INDEFINITE) ? '*' : '-';
  if (node.child_count() == 0) {
    out.append(reinterpret_cast<const char*>(node.content.data()), node.content.length());
    return out + ";";
  }
  out += "[";
  for (const Asn1Node& child : node.children) out += shape(child);
  return out + "]";
}

void mark_stale(Asn1Node& node) {
  node.flags |= kz::ASN1_STALE;
  for (Asn1Node& child : node.children) mark_stale(child);
}

void check_input(const ByteView& input, bool expand, bool allocations_may_fail) {
  SharedRef<Asn1Node> root = kz::parse_asn1(input, expand);
  if (!root) return;
  check_views(*root, input);
  for (Asn1Node& child : root->children) {
    if (kz::ensure_children(child)) check_views(child, input);
  }

  kz::ByteBuffer cached;  // an unchanged root gives back its input
  if (kz::encode_node(*root, cached))
    require(cached.size() == input.length() &&
                std::memcmp(cached.data(), input.data(), cached.size()) == 0,
            "cached encoding differs from the input");

  SharedRef<Asn1Node> copy = kz::make_shared<Asn1Node>();
  if (!copy || !kz::copy_node(*copy, *root)) return;
  require(kz::nodes_equal(*copy, *root), "a copy differs from its original");

  mark_stale(*copy);
  const ByteView& rebuilt = kz::get_encoding(*copy);
  if (rebuilt.empty()) {
    require(allocations_may_fail, "rebuilding failed");
    return;
  }
  SharedRef<Asn1Node> again = kz::parse_asn1(rebuilt, true);
  if (!expand || allocations_may_fail) return;
  require(!again.empty(), "rebuilt encoding does not parse");
  require(shape(*again) == shape(*copy), "rebuilt tree has another shape");
  mark_stale(*again);
  require(kz::views_equal(kz::get_encoding(*again), rebuilt), "rebuilding is not stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool host_set = (kz::set_active_host(sim::sim_service), true);
  (void)host_set;
  if (size == 0 || size > 0x100000) return 0;
  {
    ByteView input;
    if (!input.set_bytes(data, static_cast<int32_t>(size))) return 0;
    check_input(input, true, false);
    check_input(input, false, false);
    // The same again with the n-th allocation refused.
    sim::fail_allocation(1 + data[size - 1] % 24);
    check_input(input, true, true);
    sim::fail_allocation(0);
  }
  require(sim::memory_stats().live_blocks == 0, "memory leaked");
  // The simulator logs every call; forgetting the log within the run keeps
  // libFuzzer's malloc accounting balanced (no leak scan on every input).
  sim::reset();
  return 0;
}
