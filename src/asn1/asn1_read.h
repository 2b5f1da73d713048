#pragma once
// Typed readers on a parsed ASN.1 tree: each rule for reading a field is
// written here once, and the decoders above say which rule a field follows.
//
// Every reader takes the node by pointer and reads a missing node (null) as a
// mismatch, so that `parent.child(i)` can be passed straight in:
//   const Asn1Node* validity = with_tag(body.child(4), ASN1_SEQUENCE, 2);
//   u8 version = 0;
//   if (!read_integer_octet(info.child(0), version)) ...
// A reader that fails leaves its output unchanged.

#include "asn1/asn1_node.h"
#include "bridge/types.h"
#include "runtime/byte_view.h"

namespace kz {

// node when it is present, carries `identifier` and has at least
// `min_children` children; null otherwise.
[[nodiscard]] inline Asn1Node* with_tag(Asn1Node* node, u8 identifier, i32 min_children = 0) {
  return node && node->identifier == identifier && node->child_count() >= min_children ? node
                                                                                       : nullptr;
}
[[nodiscard]] inline const Asn1Node* with_tag(const Asn1Node* node, u8 identifier,
                                              i32 min_children = 0) {
  return with_tag(const_cast<Asn1Node*>(node), identifier, min_children);
}

// Whether the node is present and carries `identifier` (any children).
[[nodiscard]] inline bool has_tag(const Asn1Node* node, u8 identifier) {
  return node && node->identifier == identifier;
}

// A node that was never filled: no element has identifier octet 0 but the
// end-of-contents marker, which no filled value holds.
[[nodiscard]] inline bool is_unset(const Asn1Node& node) { return node.identifier == 0; }

// Child `index` of parent when it exists and carries `identifier`.
[[nodiscard]] inline Asn1Node* child_with_tag(const Asn1Node& parent, i32 index, u8 identifier) {
  return with_tag(parent.child(index), identifier);
}

// The end-of-contents marker that closes an indefinite-form list.
[[nodiscard]] inline bool is_end_of_contents(const Asn1Node& node) {
  return node.identifier == ASN1_END_OF_CONTENTS;
}

// Whether a list is complete as written: an indefinite-form one ends with its
// end-of-contents marker (the parser also ends one where its input ends); a
// definite one always is.
[[nodiscard]] bool closed(const Asn1Node& list);

// The elements a list holds as written: the end-of-contents marker that ends
// an indefinite-form list is no element.
[[nodiscard]] i32 element_count(const Asn1Node& list);

// The first content octet, whatever the tag; false for empty content.
[[nodiscard]] bool read_first_octet(const Asn1Node* node, u8& out);

// The first content octet of an INTEGER (the version fields): false unless
// the node is an INTEGER with content.
[[nodiscard]] bool read_integer_octet(const Asn1Node* node, u8& out);

// An INTEGER's content octets accumulated big-endian into 32 bits: a longer
// one keeps its low 32 bits, an empty one reads 0. False unless an INTEGER.
[[nodiscard]] bool read_small_unsigned(const Asn1Node* node, u32& out);

// A BOOLEAN with content: true only when its first octet is 0xFF. False
// unless the node is a BOOLEAN with content.
[[nodiscard]] bool read_boolean(const Asn1Node* node, bool& out);

// The bits of a BIT STRING: the content behind its unused-bits octet, a
// window on the node's content; the tag is not examined. False when there is
// no unused-bits octet (empty content).
[[nodiscard]] bool read_bit_string_bits(const Asn1Node* node, ByteView& out);

}  // namespace kz
