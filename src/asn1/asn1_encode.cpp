// The DER encoder: unchanged nodes contribute their cached encoding, changed
// (stale) ones are rebuilt from their children or content.
//
// Both walks keep their way back in a stack in host memory, so the kernel
// stack use does not grow with the depth of the tree.

#include "asn1/asn1_node.h"
#include "asn1/der_length.h"
#include "runtime/memory.h"

namespace kz {
namespace {

// A stale node with children is rebuilt from them; every other node is
// written in one piece.
[[nodiscard]] bool built_from_children(const Asn1Node& node) {
  return node.has(ASN1_STALE) && node.identifier != ASN1_END_OF_CONTENTS && node.child_count() > 0;
}

// Puts the header of the element whose content is out[start, size) in front.
[[nodiscard]] bool insert_header(const Asn1Node& node, i32 start, ByteBuffer& out) {
  u8 header[DER_MAX_HEADER];
  const i32 header_size =
      write_der_header(node.identifier, out.size() - start, node.has(ASN1_INDEFINITE), header);
  if (!out.insert_gap(start, header_size)) return false;
  mem_copy(out.data() + start, header, static_cast<usize>(header_size));
  return true;
}

[[nodiscard]] bool append_whole(const Asn1Node& node, ByteBuffer& out) {
  if (!node.has(ASN1_STALE)) {
    if (node.encoding.empty()) return false;
    return out.append_bytes(node.encoding.data(), node.encoding.length());
  }
  if (node.identifier == ASN1_END_OF_CONTENTS) {
    const u8 marker[2] = {0x00, 0x00};
    return out.append_bytes(marker, 2);
  }
  const i32 start = out.size();
  return out.append_bytes(node.content.data(), node.content.length()) &&
         insert_header(node, start, out);
}

struct EncodeFrame {
  const Asn1Node* node;
  i32 next;   // the next child to write
  i32 start;  // where the node's content begins in out
};

// Appends node's encoding to out: each rebuilt level writes its children in
// place and then inserts its header in front of them.
[[nodiscard]] bool append_encoding(const Asn1Node& node, ByteBuffer& out) {
  if (!built_from_children(node)) return append_whole(node, out);
  GrowableArray<EncodeFrame> stack;
  stack.set_growth_step(16);
  if (!stack.append(EncodeFrame{&node, 0, out.size()})) return false;
  while (!stack.empty()) {
    EncodeFrame* top = stack.at(stack.count() - 1);
    if (top->next < top->node->child_count()) {
      const Asn1Node* child = top->node->child(top->next++);
      if (built_from_children(*child)) {
        if (!stack.append(EncodeFrame{child, 0, out.size()})) return false;
      } else if (!append_whole(*child, out)) {
        return false;
      }
      continue;
    }
    if (!insert_header(*top->node, top->start, out)) return false;
    stack.remove_last();
  }
  return true;
}

struct SizeFrame {
  const Asn1Node* node;
  i32 next;
  i64 sum;  // of the children measured so far
};

i64 clamp_size(i64 size) { return size > I32_MAX ? I32_MAX : size; }
i64 with_header_size(i64 size) {
  return clamp_size(size + der_header_size(static_cast<i32>(size)));
}

// encoded_size, false when the walk's own memory runs out.
[[nodiscard]] bool measure_encoding(const Asn1Node& node, bool with_header, i32& out) {
  if (node.child_count() == 0) {
    out = with_header ? static_cast<i32>(with_header_size(node.content.length())) : 0;
    return true;
  }
  GrowableArray<SizeFrame> stack;
  stack.set_growth_step(16);
  if (!stack.append(SizeFrame{&node, 0, 0})) return false;
  i64 size = 0;
  while (!stack.empty()) {
    SizeFrame* top = stack.at(stack.count() - 1);
    if (top->next < top->node->child_count()) {
      const Asn1Node* child = top->node->child(top->next++);
      if (child->child_count() > 0) {
        if (!stack.append(SizeFrame{child, 0, 0})) return false;
      } else {
        top->sum = clamp_size(top->sum + with_header_size(child->content.length()));
      }
      continue;
    }
    size = clamp_size(top->sum);
    stack.remove_last();
    if (!stack.empty()) {
      SizeFrame* parent = stack.at(stack.count() - 1);
      parent->sum = clamp_size(parent->sum + with_header_size(size));
    }
  }
  out = static_cast<i32>(with_header ? with_header_size(size) : size);
  return true;
}

}  // namespace

i32 encoded_size(const Asn1Node& node, bool with_header) {
  i32 size = 0;
  return measure_encoding(node, with_header, size) ? size : 0;  // only an estimate
}

[[nodiscard]] bool encode_node(const Asn1Node& node, ByteBuffer& out) {
  // Reserve the expected size so that the first growth allocates it all. A
  // measurement cut short by memory fails the encoding: no allocation
  // failure goes unnoticed by a caller that depends on the result.
  i32 expected = 0;
  if (!measure_encoding(node, true, expected) || !out.resize(0, expected)) return false;
  return append_encoding(node, out);
}

const ByteView& get_encoding(Asn1Node& node) {
  if (!node.has(ASN1_STALE)) return node.encoding;
  SharedRef<ByteBuffer> buffer = make_shared_buffer();
  if (buffer && encode_node(node, *buffer)) {
    node.encoding.view_whole(buffer);
    node.flags &= static_cast<u8>(~ASN1_STALE);
  } else {
    // The old encoding no longer matches the node: answer "none" and try again
    // next time rather than hand out bytes of another value.
    node.encoding.clear();
  }
  return node.encoding;
}

}  // namespace kz
