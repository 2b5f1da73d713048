/*
 * Binary search over digests packed end to end; it needs them in ascending byte order and halves
 * the range [low, high) until a match or nothing is left.
 */
#include "x509/digest_table.h"

#include "runtime/memory.h"

namespace kz {

bool digest_table_contains(const DigestTable& table, const u8* digest, i32 length) {
  if (!digest || length <= 0 || length != table.length || digest_table_empty(&table)) return false;
  i32 low = 0;
  i32 high = table.count;
  const usize size = static_cast<usize>(length);
  while (low < high) {
    const i32 middle = low + (high - low) / 2;
    // With 32-byte digests, entry 3 starts at byte 96.
    const int order = mem_compare(table.digests + static_cast<usize>(middle) * size, digest, size);
    if (order == 0) return true;
    if (order < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return false;
}

}  // namespace kz
