// The DER encoder: unchanged nodes contribute their cached encoding, changed
// (stale) ones are rebuilt from their children or content.

#include "asn1/asn1_node.h"
#include "asn1/der_length.h"
#include "runtime/memory.h"

namespace kz {
namespace {

// Appends node's encoding to out. Recursive with a small frame; the content
// of each level is written in place and its header inserted in front of it
// afterwards, so one buffer serves the whole tree.
bool append_encoding(const Asn1Node& node, ByteBuffer& out) {
  if (!node.has(ASN1_STALE)) {
    if (node.encoding.empty()) return false;
    return out.append_bytes(node.encoding.data(), node.encoding.length());
  }
  if (node.identifier == ASN1_END_OF_CONTENTS) {
    const u8 marker[2] = {0x00, 0x00};
    return out.append_bytes(marker, 2);
  }
  const i32 start = out.size();
  if (node.child_count() > 0) {
    for (const Asn1Node& child : node.children) {
      if (!append_encoding(child, out)) return false;
    }
  } else if (!out.append_bytes(node.content.data(), node.content.length())) {
    return false;
  }
  u8 header[DER_MAX_HEADER];
  const i32 header_size =
      write_der_header(node.identifier, out.size() - start, node.has(ASN1_INDEFINITE), header);
  if (!out.insert_gap(start, header_size)) return false;
  mem_copy(out.data() + start, header, static_cast<usize>(header_size));
  return true;
}

}  // namespace

i32 encoded_size(const Asn1Node& node, bool with_header) {
  i64 size = 0;
  if (node.child_count() > 0) {
    for (const Asn1Node& child : node.children) size += encoded_size(child, true);
  } else if (with_header) {
    size = node.content.length();
  }
  if (size > I32_MAX) size = I32_MAX;
  if (with_header) size += der_header_size(static_cast<i32>(size));
  return size > I32_MAX ? I32_MAX : static_cast<i32>(size);
}

bool encode_node(const Asn1Node& node, ByteBuffer& out) {
  // Reserve the expected size so that the first growth allocates it all.
  if (!out.resize(0, encoded_size(node, true))) return false;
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
