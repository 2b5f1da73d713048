#pragma once
// Object identifiers in their encoded form: the content octets of an OBJECT
// IDENTIFIER. The identifiers the loader looks for are made from their dotted
// text at compile time, and compared with what a file holds byte for byte,
// without converting anything and without memory (text is for display).
//
//   constexpr Oid OID_PKCS7_SIGNED_DATA = make_oid("1.2.840.113549.1.7.2");
//   if (oid_equals(info->content_type, OID_PKCS7_SIGNED_DATA)) ...

#include "bridge/types.h"
#include "runtime/byte_view.h"

namespace kz {

constexpr i32 OID_MAX_ENCODED = 32;

struct Oid {
  u8 length;
  u8 bytes[OID_MAX_ENCODED];
};

namespace oid_detail {

// Appends `value` in base 128, the high groups with bit 0x80.
constexpr void append_arc(Oid& oid, unsigned long long value) {
  u8 groups[10] = {};
  i32 count = 0;
  do {
    groups[count++] = static_cast<u8>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 0) {
    --count;
    oid.bytes[oid.length++] = static_cast<u8>(groups[count] | (count ? 0x80 : 0));
  }
}

}  // namespace oid_detail

// The encoding of dotted decimal text ("1.2.840.113549.1.7.2"): the first
// two arcs as 40 * X + Y, every arc in base 128. Meant for constants; a text
// that is not dotted decimal with at least two arcs gives length 0.
constexpr Oid make_oid(const char* dotted) {
  Oid oid = {0, {}};
  unsigned long long arcs[2] = {0, 0};
  i32 index = 0;
  unsigned long long value = 0;
  bool digits = false;
  for (const char* p = dotted;; ++p) {
    if (*p >= '0' && *p <= '9') {
      value = value * 10 + static_cast<unsigned long long>(*p - '0');
      digits = true;
      continue;
    }
    if ((*p != '.' && *p != '\0') || !digits) return Oid{0, {}};
    if (index < 2) {
      arcs[index] = value;
      if (index == 1) oid_detail::append_arc(oid, 40 * arcs[0] + arcs[1]);
    } else {
      oid_detail::append_arc(oid, value);
    }
    ++index;
    value = 0;
    digits = false;
    if (*p == '\0') break;
  }
  return index >= 2 ? oid : Oid{0, {}};
}

// Whether `content` is exactly the encoding of `oid`.
[[nodiscard]] bool oid_equals(const ByteView& content, const Oid& oid);

// Reads the base-128 arc at content[*pos] and moves *pos behind it: false
// for a non-minimal arc (a leading 0x80 group), one above 32 bits, or one
// that the content ends inside. The one rule of every reading of an
// identifier, its text included.
[[nodiscard]] bool read_oid_arc(const u8* content, i32 size, i32* pos, u32* arc);

// Whether `content` is a well-formed encoding: non-empty, and arcs to its end
// that read_oid_arc reads.
[[nodiscard]] bool oid_well_formed(const ByteView& content);

}  // namespace kz
