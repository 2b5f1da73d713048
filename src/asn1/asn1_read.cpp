// Typed readers on a parsed tree.

#include "asn1/asn1_read.h"

namespace kz {

[[nodiscard]] bool closed(const Asn1Node& list) {
  if (!list.has(ASN1_INDEFINITE)) return true;
  // For a list without children this asks for child -1, which is null, so an empty indefinite list
  // counts as not closed.
  const Asn1Node* last = list.child(list.child_count() - 1);
  return last && is_end_of_contents(*last);
}

i32 element_count(const Asn1Node& list) {
  const i32 n = list.child_count();
  // Three children ending in the marker count as 2; a list cut off by the end of input has no
  // marker to subtract.
  return list.has(ASN1_INDEFINITE) && closed(list) ? n - 1 : n;
}

[[nodiscard]] bool read_first_octet(const Asn1Node* node, u8& out) {
  if (!node || node->content.empty()) return false;
  out = node->content.data()[0];
  return true;
}

[[nodiscard]] bool read_integer_octet(const Asn1Node* node, u8& out) {
  // A wrong tag becomes null here, which read_first_octet rejects.
  return read_first_octet(with_tag(node, ASN1_INTEGER), out);
}

[[nodiscard]] bool read_small_unsigned(const Asn1Node* node, u32& out) {
  const Asn1Node* integer = with_tag(node, ASN1_INTEGER);
  if (!integer) return false;
  const u8* bytes = integer->content.data();
  u32 value = 0;  // wraps on purpose: only the low 32 bits are kept
  // No sign extension: 01 00 01 gives 65537, and a lone FF gives 255.
  for (i32 i = 0; i < integer->content.length(); ++i) value = value * 256 + bytes[i];
  out = value;
  return true;
}

[[nodiscard]] bool read_boolean(const Asn1Node* node, bool& out) {
  u8 octet = 0;
  if (!read_first_octet(with_tag(node, ASN1_BOOLEAN), octet)) return false;
  out = octet == 0xFF;
  return true;
}

[[nodiscard]] bool read_bit_string_bits(const Asn1Node* node, ByteView& out) {
  if (!node || node->content.empty()) return false;
  // Skips the unused-bits octet without applying it, so padding bits stay in out.
  return out.sub_view(node->content, 1, node->content.length() - 1);
}

}  // namespace kz
