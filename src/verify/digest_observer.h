#pragma once
// Sees a file's bytes as the image digest reads them: every hashed piece, in
// file order, with its file offset. Lets a caller inspect exactly the bytes
// that were hashed, in the same pass.

#include "bridge/types.h"

namespace kz {

class DigestObserver {
 public:
  virtual void observe(u64 offset, const u8* bytes, u32 length) = 0;

 protected:
  ~DigestObserver() = default;
};

}  // namespace kz
