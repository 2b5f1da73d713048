#pragma once
// The one interface every digest in the loader goes through.

#include "bridge/host_memory.h"
#include "bridge/types.h"

namespace kz {

// Algorithm numbers as signatures and certificates name them.
enum HashAlgorithm : i32 {
  HASH_NONE = 0,
  HASH_MD2 = 1,  // named by old signatures; never implemented
  HASH_MD5 = 2,
  HASH_SHA1 = 3,
  HASH_SHA224 = 4,
  HASH_SHA256 = 5,
  HASH_SHA384 = 6,
  HASH_SHA512 = 7,
};

// The largest digest any context produces (SHA-512).
constexpr i32 HASH_MAX_DIGEST_SIZE = 64;

// Digest size of an implemented algorithm, 0 for any other number.
i32 hash_digest_size(i32 algorithm);

class HashContext : public HostAllocated {
 public:
  virtual ~HashContext() = default;
  // Starts a new message.
  virtual void init() = 0;
  // Absorbs data[offset, offset + length); a null data pointer does nothing.
  virtual void update(const u8* data, usize offset, usize length) = 0;
  // Absorbs a last piece (when length is not 0), pads and computes the digest.
  // The context then needs init() before another message.
  virtual void finish(const u8* data, usize offset, usize length) = 0;
  // The digest bytes; meaningful after finish().
  virtual const u8* digest() = 0;
  virtual i32 digest_size() const = 0;
  virtual i32 algorithm_id() const = 0;
};

}  // namespace kz
