// Building, copying and comparing nodes.

#include "asn1/asn1_node.h"

#include "asn1/der_length.h"
#include "runtime/memory.h"

namespace kz {

Asn1Node::Asn1Node(Asn1Node&& other)
    : identifier(other.identifier),
      flags(other.flags),
      content(static_cast<ByteView&&>(other.content)),
      encoding(static_cast<ByteView&&>(other.encoding)),
      children(static_cast<GrowableArray<Asn1Node>&&>(other.children)) {
  other.identifier = 0;
  other.flags = 0;
}

Asn1Node& Asn1Node::operator=(Asn1Node&& other) {
  if (this == &other) return *this;
  // other may live inside this node's subtree: take it out before the old
  // subtree is destroyed (at the end of this scope, with `old`).
  Asn1Node taken(static_cast<Asn1Node&&>(other));
  Asn1Node old(static_cast<Asn1Node&&>(*this));
  identifier = taken.identifier;
  flags = taken.flags;
  content = static_cast<ByteView&&>(taken.content);
  encoding = static_cast<ByteView&&>(taken.encoding);
  children = static_cast<GrowableArray<Asn1Node>&&>(taken.children);
  return *this;
}

namespace {

// Copies src into the fresh node dst. Recursive with a small frame; parsed
// trees are at most ASN1_MAX_DEPTH + 2 levels deep.
bool copy_tree(Asn1Node& dst, const Asn1Node& src) {
  dst.identifier = src.identifier;
  dst.flags = src.flags;
  dst.content = src.content;
  dst.encoding = src.encoding;
  i32 count = src.child_count();
  if (!dst.children.resize(count)) return false;
  for (i32 i = 0; i < count; ++i) {
    if (!copy_tree(*dst.child(i), *src.child(i))) return false;
  }
  return true;
}

}  // namespace

bool copy_node(Asn1Node& dst, const Asn1Node& src) {
  if (&dst == &src) return false;
  Asn1Node copy;
  if (!copy_tree(copy, src)) return false;
  dst = static_cast<Asn1Node&&>(copy);
  return true;
}

bool append_child(Asn1Node& node, const Asn1Node& child) {
  node.flags |= ASN1_STALE;
  // Copied before the list grows: child may be one of node's own children.
  Asn1Node copy;
  if (!copy_tree(copy, child)) return false;
  Asn1Node* slot = node.children.append_new();
  if (!slot) return false;
  *slot = static_cast<Asn1Node&&>(copy);
  return true;
}

bool make_node(u8 identifier, Asn1Node& out) {
  const u8 header[2] = {identifier, 0x00};
  SharedRef<ByteBuffer> buffer = make_shared_buffer();
  if (!buffer || !buffer->append_bytes(header, 2)) return false;
  Asn1Node node;
  node.identifier = identifier;
  node.flags = ASN1_CHILDREN_PARSED;
  node.encoding.view_whole(buffer);
  out = static_cast<Asn1Node&&>(node);
  return true;
}

bool make_octet_string(const void* bytes, i32 n, Asn1Node& out) {
  if (n < 0 || (n > 0 && !bytes)) return false;
  u8 header[DER_MAX_HEADER];
  i32 header_size = write_der_header(ASN1_OCTET_STRING, n, false, header);
  if (n > I32_MAX - header_size) return false;
  SharedRef<ByteBuffer> buffer = make_shared_buffer();
  if (!buffer || !buffer->resize(header_size + n, header_size + n)) return false;
  mem_copy(buffer->data(), header, static_cast<usize>(header_size));
  if (n) mem_copy(buffer->data() + header_size, bytes, static_cast<usize>(n));
  Asn1Node node;
  node.identifier = ASN1_OCTET_STRING;
  node.flags = ASN1_CHILDREN_PARSED;
  node.encoding.view_whole(buffer);
  if (!node.content.sub_view(node.encoding, header_size, n)) return false;
  out = static_cast<Asn1Node&&>(node);
  return true;
}

bool nodes_equal(Asn1Node& a, Asn1Node& b) {
  const ByteView& first = get_encoding(a);
  const ByteView& second = get_encoding(b);
  return !first.empty() && views_equal(first, second);
}

}  // namespace kz
