#pragma once
// Public keys: a size in bits and the operations every kind of key offers.

#include "entry/bridge/host_memory.h"
#include "entry/bridge/types.h"

namespace kz {

class PublicKey : public HostAllocated {
 public:
  virtual ~PublicKey() = default;
  virtual i32 key_bits() const { return key_bits_; }
  // Stores the size when is_valid_key_size() agrees; otherwise keeps the old one.
  [[nodiscard]] virtual bool set_key_bits(i32 bits) {
    if (!is_valid_key_size(bits)) return false;
    key_bits_ = bits;
    return true;
  }
  [[nodiscard]] virtual bool is_valid_key_size(i32 bits) const = 0;

 protected:
  i32 key_bits_ = 0;
};

}  // namespace kz
