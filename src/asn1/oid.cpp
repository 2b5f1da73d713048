/*
 * Checks encoded object identifiers in place, without memory. Whole encodings are compared as
 * bytes, while read_oid_arc steps through single arcs for the well-formedness test here and for
 * the text conversion.
 */
#include "asn1/oid.h"

#include "runtime/memory.h"

namespace kz {
namespace {

constexpr u32 MAX_BEFORE_SHIFT = 0x1FFFFFF;  // one more 7-bit group still fits 32 bits

}  // namespace

bool oid_equals(const ByteView& content, const Oid& oid) {
  // Length 0 is what make_oid gives for text it refuses, so such a constant matches nothing, not
  // even empty content.
  return oid.length > 0 && content.length() == oid.length &&
         mem_compare(content.data(), oid.bytes, oid.length) == 0;
}

bool read_oid_arc(const u8* content, i32 size, i32* pos, u32* arc) {
  if (*pos >= size || content[*pos] == 0x80) return false;
  u32 value = 0;
  while (*pos < size) {
    const u8 b = content[(*pos)++];
    // Tested before the shift: 0x1FFFFFF << 7 is 0xFFFFFF80 and still fits, while 0x2000000 would
    // lose its top bit.
    if (value > MAX_BEFORE_SHIFT) return false;
    value = (value << 7) | (b & 0x7F);
    if (!(b & 0x80)) {
      *arc = value;
      return true;
    }
  }
  return false;
}

bool oid_well_formed(const ByteView& content) {
  const u8* bytes = content.data();
  const i32 size = content.length();
  if (!bytes || size <= 0) return false;
  for (i32 pos = 0; pos < size;) {
    u32 arc = 0;
    if (!read_oid_arc(bytes, size, &pos, &arc)) return false;
  }
  return true;
}

}  // namespace kz
