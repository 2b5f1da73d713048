#include "runtime/memory.h"

// The compiler turns these very loops into calls to memcpy/memset unless told
// not to, which inside the DLL would call straight back into them.
#if defined(__GNUC__) && !defined(__clang__)
#define KZ_NO_LIBCALLS __attribute__((optimize("no-tree-loop-distribute-patterns")))
#else
#define KZ_NO_LIBCALLS
#endif

namespace kz {

KZ_NO_LIBCALLS void mem_copy(void* dst, const void* src, usize n) {
  auto* d = static_cast<u8*>(dst);
  auto* s = static_cast<const u8*>(src);
  while (n >= sizeof(u32)) {
    u32 w;
    __builtin_memcpy(&w, s, sizeof w);  // a single unaligned load, never a call
    __builtin_memcpy(d, &w, sizeof w);
    d += sizeof w;
    s += sizeof w;
    n -= sizeof w;
  }
  while (n--) *d++ = *s++;
}

KZ_NO_LIBCALLS void mem_move(void* dst, const void* src, usize n) {
  auto* d = static_cast<u8*>(dst);
  auto* s = static_cast<const u8*>(src);
  if (d == s || n == 0) return;
  if (d < s || d >= s + n) {
    mem_copy(dst, src, n);
    return;
  }
  // Overlap with the destination above the source: copy from the end.
  d += n;
  s += n;
  while (n--) *--d = *--s;
}

KZ_NO_LIBCALLS void mem_fill(void* dst, u8 value, usize n) {
  auto* d = static_cast<u8*>(dst);
  while (n--) *d++ = value;
}

KZ_NO_LIBCALLS int mem_compare(const void* a, const void* b, usize n) {
  auto* x = static_cast<const u8*>(a);
  auto* y = static_cast<const u8*>(b);
  for (usize i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace kz
