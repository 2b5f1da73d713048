#pragma once
// The trust anchors built into the loader, embedded at build time from the
// DER files in x509/roots/ (see tools/embed-roots.cmake).

#include "runtime/types.h"

namespace kz {

struct BuiltinRoot {
  i32 index;  // row of the anchor table (1-based), in load order
  const u8* der;
  i32 length;
};

extern const BuiltinRoot kBuiltinRoots[];
extern const i32 kBuiltinRootCount;

}  // namespace kz
