#pragma once
// A constant, sorted table of digests of one length, built into the loader
// (publisher key pins, denied certificates, denied modules): looked up by
// binary search, without allocating.

#include "bridge/types.h"

namespace kz {

struct DigestTable {
  const u8* digests = nullptr;  // `count` digests of `length` bytes each, ascending, no repeats
  i32 count = 0;
  i32 length = 0;
};

// Whether `table` holds the `length` bytes at `digest`; false for another
// length, an empty table or no digest.
[[nodiscard]] bool digest_table_contains(const DigestTable& table, const u8* digest, i32 length);

[[nodiscard]] inline bool digest_table_empty(const DigestTable* table) {
  return !table || table->count <= 0 || !table->digests;
}

}  // namespace kz
