#pragma once
// The buffering every block hash shares: top up the waiting block, compress it
// when full, compress whole blocks straight from the caller's memory, and keep
// the remainder (less than one block) waiting.

#include "bridge/types.h"
#include "runtime/memory.h"

namespace kz {

// `compress(blocks, count)` consumes `count` whole blocks of `BlockSize` bytes.
template <usize BlockSize, class Compress>
inline void absorb_blocks(u8* buffer, u32& waiting, const u8* data, usize length,
                          Compress&& compress) {
  if (waiting != 0) {
    usize room = BlockSize - waiting;
    usize take = length < room ? length : room;
    mem_copy(buffer + waiting, data, take);
    waiting += static_cast<u32>(take);
    data += take;
    length -= take;
    if (waiting < BlockSize) return;
    compress(buffer, 1);
    waiting = 0;
  }
  usize whole = length / BlockSize;
  if (whole != 0) {
    compress(data, whole);
    data += whole * BlockSize;
    length -= whole * BlockSize;
  }
  mem_copy(buffer, data, length);
  waiting = static_cast<u32>(length);
}

}  // namespace kz
