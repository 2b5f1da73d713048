#pragma once
// The ASN.1 node tree: one Asn1Node per element, holding views on the input
// (no byte is copied while parsing), and a DER/BER codec over it.
//
// Reading a parsed tree:
//   SharedRef<Asn1Node> root = parse_asn1(input, true);
//   if (!root || root->identifier != ASN1_SEQUENCE) ...
//   Asn1Node* first = root->child(0);        // null when there is no child 0
//   first->content / first->encoding         // ByteViews on the input
// Children are addressed by index in input order; an end-of-contents marker
// met in a list stays in it as the last child (identifier 0x00). A child's
// address changes when its parent's list grows.
//
// Building: make_node / make_octet_string, append_child (copies), then
// get_encoding rebuilds the changed (stale) nodes. Only the node changed
// becomes stale; its ancestors keep their cached encodings, so build from the
// inside out (finish a child before appending it).
//
// A tree is used by one thread at a time: get_encoding writes the node.

#include "asn1/element_header.h"
#include "bridge/types.h"
#include "runtime/byte_view.h"
#include "runtime/growable_array.h"
#include "runtime/shared_ref.h"

namespace kz {

// Identifier octets used by the system.
enum : u8 {
  ASN1_END_OF_CONTENTS = 0x00,
  ASN1_BOOLEAN = 0x01,
  ASN1_INTEGER = 0x02,
  ASN1_BIT_STRING = 0x03,
  ASN1_OCTET_STRING = 0x04,
  ASN1_NULL = 0x05,
  ASN1_OBJECT_IDENTIFIER = 0x06,
  ASN1_UTC_TIME = 0x17,
  ASN1_GENERALIZED_TIME = 0x18,
  ASN1_TELETEX_STRING = 0x14,
  ASN1_BMP_STRING = 0x1E,
  ASN1_SEQUENCE = 0x30,
  ASN1_SET = 0x31,
  ASN1_CONSTRUCTED = 0x20,
  // Context-specific [n], primitive and constructed.
  ASN1_CONTEXT_0 = 0x80,
  ASN1_CONTEXT_1 = 0x81,
  ASN1_CONTEXT_2 = 0x82,
  ASN1_CONTEXT_CONSTRUCTED_0 = 0xA0,
  ASN1_CONTEXT_CONSTRUCTED_1 = 0xA1,
  ASN1_CONTEXT_CONSTRUCTED_3 = 0xA3,
};

// Node flags.
enum : u8 {
  ASN1_STALE = 0x01,            // the cached encoding must be rebuilt before use
  ASN1_INDEFINITE = 0x02,       // indefinite length form, written back the same way
  ASN1_CHILDREN_PARSED = 0x04,  // the children list is complete
};

struct Asn1Node {
  Asn1Node() = default;
  Asn1Node(const Asn1Node&) = delete;
  Asn1Node& operator=(const Asn1Node&) = delete;
  // Moving takes over views and children without copying. A node may be
  // assigned one of its own descendants (that one is taken out first).
  Asn1Node(Asn1Node&& other);
  Asn1Node& operator=(Asn1Node&& other);
  // Children first (without recursion, whatever the depth), then encoding,
  // then content.
  ~Asn1Node();

  // The identifier octet as read: class in bits 7-6, constructed 0x20, tag
  // number in bits 4-0 (the multi-octet form is not recognised).
  u8 identifier = 0;
  u8 flags = 0;
  // The value octets. For an indefinite-form child: everything behind the
  // length octet up to and including the end-of-contents octets; empty for
  // an indefinite-form root.
  ByteView content;
  // The whole element; for a parsed root, the whole input view.
  ByteView encoding;
  GrowableArray<Asn1Node> children;
  // Used only while the node's subtree is being destroyed: the way back up.
  Asn1Node* teardown_parent = nullptr;

  [[nodiscard]] bool constructed() const { return (identifier & ASN1_CONSTRUCTED) != 0; }
  [[nodiscard]] bool has(u8 flag) const { return (flags & flag) != 0; }
  i32 child_count() const { return children.count(); }
  // Child i, or null when i is outside [0, child_count()).
  Asn1Node* child(i32 i) const { return children.at(i); }
};

// Parses the element at the start of input into a new shared root. Bytes after
// the element are allowed and stay part of the root's encoding. expand off
// leaves the definite-length constructed children of an indefinite-form root
// unparsed (ensure_children expands them later). Empty reference on malformed
// input or allocation failure.
[[nodiscard]] SharedRef<Asn1Node> parse_asn1(const ByteView& input, bool expand);

// Appends the elements of view (a definite-length content) to node's children
// and sets ASN1_CHILDREN_PARSED. depth is the nesting level of this list
// (1 for a root's own list); lists nested deeper than ASN1_MAX_DEPTH, and more
// than ASN1_MAX_ELEMENTS elements, fail. On failure, children appended so far
// stay.
[[nodiscard]] bool parse_children(Asn1Node& node, const ByteView& view, i32 depth);

// Parses node's children from its content if that was not done yet. On
// failure the node keeps the children it had before the call.
[[nodiscard]] bool ensure_children(Asn1Node& node);

// node's encoding, rebuilt first when the node is stale. When the rebuild
// fails the answer is an empty view and the node stays stale (the next call
// tries again): bytes of the old value are never handed out for a new one.
const ByteView& get_encoding(Asn1Node& node);

// Writes node's encoding into out, replacing its contents. out must not be a
// buffer the tree's views read.
[[nodiscard]] bool encode_node(const Asn1Node& node, ByteBuffer& out);

// Expected size of node's encoding, to reserve the encoder's output.
i32 encoded_size(const Asn1Node& node, bool with_header);

// Marks node stale and appends a copy of child (which may be any node, one of
// node's own children included).
[[nodiscard]] bool append_child(Asn1Node& node, const Asn1Node& child);

// dst becomes a copy of src: flags, identifier, shared views, copied children.
// Copying a node onto itself changes nothing and returns false; on failure dst
// is unchanged. src may lie anywhere, inside dst's subtree included.
[[nodiscard]] bool copy_node(Asn1Node& dst, const Asn1Node& src);

// A node without content whose encoding is `identifier 00` (an empty
// constructed element or a NULL), in a private buffer.
[[nodiscard]] bool make_node(u8 identifier, Asn1Node& out);

// An OCTET STRING holding a copy of n bytes, with minimal length octets; its
// content is the window of its encoding behind the length octets.
[[nodiscard]] bool make_octet_string(const void* bytes, i32 n, Asn1Node& out);
[[nodiscard]] inline bool make_octet_string(const ByteView& bytes, Asn1Node& out) {
  return make_octet_string(bytes.data(), bytes.length(), out);
}

// Both encodings non-empty and bytewise equal.
[[nodiscard]] bool nodes_equal(Asn1Node& a, Asn1Node& b);

// The octets the element itself occupies: identifier, length octets and
// content, through the end-of-contents octets in the indefinite form. Unlike
// a parsed root's encoding, it never includes the input that followed the
// element. False (out unchanged) when the node has no such bytes: no encoding,
// or a header that does not lie inside it.
[[nodiscard]] bool element_view(const Asn1Node& node, ByteView& out);

[[nodiscard]] inline bool child_index_valid(const Asn1Node& node, i32 i) {
  return node.children.valid_index(i);
}

}  // namespace kz
