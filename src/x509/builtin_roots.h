#pragma once
// The trust anchors built into the loader, embedded at build time from the
// DER files in x509/roots/ (see tools/embed-roots.cmake).

#include "bridge/types.h"

namespace kz {

// One DER certificate to load.
struct RootBytes {
  const u8* der;
  i32 length;
};

// In load order; kBuiltinRootIndices gives each one's row of the anchor table
// (1-based), so a missing anchor leaves a gap there.
extern const RootBytes kBuiltinRoots[];
extern const i32 kBuiltinRootIndices[];
extern const i32 kBuiltinRootCount;

}  // namespace kz
