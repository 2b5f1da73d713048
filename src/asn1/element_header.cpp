// Element headers, read through the bounded window.

#include "asn1/element_header.h"

namespace kz {
namespace {

constexpr u8 LENGTH_INDEFINITE = 0x80;
constexpr u8 LENGTH_LONG_FORM = 0x80;

}  // namespace

[[nodiscard]] bool read_element_header(const ByteWindow& input, ElementHeader& out) {
  u8 identifier = 0, length_octet = 0;
  if (!input.read_u8(0, identifier) || !input.read_u8(1, length_octet)) return false;
  ElementHeader header;
  header.identifier = identifier;
  header.header_size = 2;
  // Must precede the long-form test: 0x80 has that bit set too and would otherwise pass as a
  // definite length of zero.
  if (length_octet == LENGTH_INDEFINITE) {
    header.indefinite = true;
  } else if ((length_octet & LENGTH_LONG_FORM) == 0) {
    header.content_length = length_octet;
  } else {
    const u32 octets = length_octet & static_cast<u8>(~LENGTH_LONG_FORM);
    // Four octets fill the u32 exactly, so the shift below loses no bits.
    if (octets > ASN1_MAX_LENGTH_OCTETS) return false;
    u32 length = 0;
    for (u32 i = 0; i < octets; ++i) {
      u8 octet = 0;
      if (!input.read_u8(2 + i, octet)) return false;
      // For 82 01 00 the length becomes 1, then 256, and header_size ends at 4.
      length = length << 8 | octet;
    }
    // Keeps the callers' casts to i32 from turning negative.
    if (length > ASN1_MAX_LENGTH) return false;
    header.content_length = length;
    header.header_size += octets;
  }
  out = header;
  return true;
}

}  // namespace kz
