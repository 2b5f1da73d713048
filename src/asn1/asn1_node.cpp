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

// Post-order walk that keeps the way back up in the nodes it descends into,
// so that destroying a deep tree needs neither recursion nor memory.
Asn1Node::~Asn1Node() {
  Asn1Node* node = this;
  for (;;) {
    i32 count = node->children.count();
    if (count > 0) {
      Asn1Node* last = node->children.at(count - 1);
      if (last->child_count() > 0) {
        last->teardown_parent = node;
        node = last;
      } else {
        node->children.remove_last();  // a leaf: no further descent
      }
      continue;
    }
    node->children.clear();
    if (node == this) break;
    node = node->teardown_parent;
  }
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

void copy_fields(Asn1Node& dst, const Asn1Node& src) {
  dst.identifier = src.identifier;
  dst.flags = src.flags;
  dst.content = src.content;
  dst.encoding = src.encoding;
}

struct CopyFrame {
  const Asn1Node* src;
  Asn1Node* dst;
  i32 next;  // the next child to copy
};

// Copies src into the fresh node dst, walking with a stack in host memory.
// Each children list is sized once before its items are filled, so the
// addresses held by the frames stay valid.
[[nodiscard]] bool copy_tree(Asn1Node& dst, const Asn1Node& src) {
  copy_fields(dst, src);
  if (src.child_count() == 0) return true;
  GrowableArray<CopyFrame> stack;
  stack.set_growth_step(16);
  if (!dst.children.resize(src.child_count()) || !stack.append(CopyFrame{&src, &dst, 0}))
    return false;
  while (!stack.empty()) {
    CopyFrame* top = stack.at(stack.count() - 1);
    if (top->next == top->src->child_count()) {
      stack.remove_last();
      continue;
    }
    const Asn1Node* from = top->src->child(top->next);
    Asn1Node* to = top->dst->child(top->next);
    ++top->next;
    copy_fields(*to, *from);
    if (from->child_count() > 0) {
      if (!to->children.resize(from->child_count()) || !stack.append(CopyFrame{from, to, 0}))
        return false;
    }
  }
  return true;
}

}  // namespace

[[nodiscard]] bool copy_node(Asn1Node& dst, const Asn1Node& src) {
  if (&dst == &src) return false;
  Asn1Node copy;
  if (!copy_tree(copy, src)) return false;
  dst = static_cast<Asn1Node&&>(copy);
  return true;
}

[[nodiscard]] bool append_child(Asn1Node& node, const Asn1Node& child) {
  node.flags |= ASN1_STALE;
  // Copied before the list grows: child may be one of node's own children.
  Asn1Node copy;
  if (!copy_tree(copy, child)) return false;
  Asn1Node* slot = node.children.append_new();
  if (!slot) return false;
  *slot = static_cast<Asn1Node&&>(copy);
  return true;
}

[[nodiscard]] bool make_node(u8 identifier, Asn1Node& out) {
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

[[nodiscard]] bool make_octet_string(const void* bytes, i32 n, Asn1Node& out) {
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

[[nodiscard]] bool nodes_equal(Asn1Node& a, Asn1Node& b) {
  const ByteView& first = get_encoding(a);
  const ByteView& second = get_encoding(b);
  return !first.empty() && views_equal(first, second);
}

[[nodiscard]] bool element_view(const Asn1Node& node, ByteView& out) {
  const ByteView& encoding = node.encoding;
  const ByteWindow input = encoding.window();
  ElementHeader header;
  if (!read_element_header(input, header)) return false;
  usize extent = input.size();
  if (!header.indefinite) {
    if (!content_fits(header, input)) return false;
    extent = header.header_size + header.content_length;
  } else if (const Asn1Node* last = node.child(node.child_count() - 1)) {
    // Indefinite form: the element ends with its last child (the
    // end-of-contents marker when the input had one). Children parsed from
    // this same encoding lie inside it; a rebuilt encoding is exact already.
    const ByteView& tail = last->encoding;
    if (tail.buffer().get() == encoding.buffer().get()) {
      const i32 start = tail.offset() - encoding.offset();
      if (start < 2 || !input.contains(static_cast<usize>(start), tail.size())) return false;
      extent = static_cast<usize>(start) + tail.size();
    }
  } else {
    extent = header.header_size;  // `xx 80` and nothing behind it
  }
  return out.sub_view(encoding, 0, static_cast<i32>(extent));
}

}  // namespace kz
