#pragma once
// DER header octets: identifier, then the length in short or long form.

#include "bridge/types.h"

namespace kz {

constexpr i32 DER_MAX_HEADER = 6;

// Header size for `length` content octets in the minimal definite form.
inline i32 der_header_size(i32 length) {
  if (length <= 0x7F) return 2;
  if (length <= 0xFF) return 3;
  if (length <= 0xFFFF) return 4;
  if (length <= 0xFFFFFF) return 5;
  return 6;
}

// Writes the header into out (DER_MAX_HEADER bytes of room) and returns its
// size: `identifier 80` when indefinite, else the minimal definite form.
inline i32 write_der_header(u8 identifier, i32 length, bool indefinite, u8* out) {
  out[0] = identifier;
  if (indefinite) {
    out[1] = 0x80;
    return 2;
  }
  i32 size = der_header_size(length);
  if (size == 2) {
    out[1] = static_cast<u8>(length);
    return 2;
  }
  i32 octets = size - 2;
  out[1] = static_cast<u8>(0x80 | octets);
  u32 value = static_cast<u32>(length);
  for (i32 i = octets; i > 0; --i) {
    out[1 + i] = static_cast<u8>(value & 0xFF);
    value >>= 8;
  }
  return size;
}

}  // namespace kz
