#pragma once
// Loads and stores of 16-, 32- and 64-bit words in a fixed byte order, with no
// bounds check: callers pass buffers whose size they know (ByteWindow checks
// before it loads). Every target of this code is little-endian x86:
// little-endian access is a plain move and big-endian access a move plus a
// byte swap (one instruction each).

#include "bridge/types.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "x86 targets only");

namespace kz {

inline u16 load_le16(const u8* p) {
  u16 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

inline u32 load_le32(const u8* p) {
  u32 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

inline u64 load_le64(const u8* p) {
  u64 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

inline u32 load_be32(const u8* p) { return __builtin_bswap32(load_le32(p)); }

inline u64 load_be64(const u8* p) {
  u64 v;
  __builtin_memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);
}

inline void store_le32(u8* p, u32 v) { __builtin_memcpy(p, &v, sizeof v); }

inline void store_be32(u8* p, u32 v) { store_le32(p, __builtin_bswap32(v)); }

inline void store_be64(u8* p, u64 v) {
  v = __builtin_bswap64(v);
  __builtin_memcpy(p, &v, sizeof v);
}

inline u32 rotl32(u32 x, int n) { return (x << n) | (x >> (32 - n)); }
inline u32 rotr32(u32 x, int n) { return (x >> n) | (x << (32 - n)); }
inline u64 rotr64(u64 x, int n) { return (x >> n) | (x << (64 - n)); }

}  // namespace kz
