#pragma once
// Helpers for tests of the ASN.1 tree: hex input, a compact description of a
// parsed tree, and forcing a rebuild of every node's encoding.

#include <string>
#include <vector>

#include "asn1/asn1_node.h"
#include "tests/support/byte_views.h"

namespace kz_test {

// parse_asn1 of hex text in a buffer of its own.
kz::SharedRef<kz::Asn1Node> parse_hex(const std::string& hex, bool expand = true);

// "30[02:05]": identifier in hex; children in brackets, or ":" and the content
// in hex for a node without children; "*" after the identifier marks the
// indefinite form.
std::string describe(const kz::Asn1Node& node);

// Sets the stale flag on node and every node below it.
void mark_stale(kz::Asn1Node& node);

// Deepest nesting of the tree (a node without children is 1).
int tree_depth(const kz::Asn1Node& node);

// SEQUENCEs nested indefinite.size() deep, the outermost first; true marks the
// indefinite form. The innermost is empty; definite lengths are minimal.
std::vector<uint8_t> nested_sequences(const std::vector<bool>& indefinite);

// The DER certificates in the repository's root folder.
std::vector<std::string> root_certificate_paths();

}  // namespace kz_test
