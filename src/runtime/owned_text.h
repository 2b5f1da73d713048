#pragma once
// A zero-terminated 8-bit text in host memory, owned by its holder.

#include "bridge/types.h"

namespace kz {

class OwnedText {
 public:
  OwnedText() = default;
  OwnedText(const OwnedText&) = delete;
  OwnedText& operator=(const OwnedText&) = delete;
  ~OwnedText() { clear(); }

  // The text; "" when nothing is allocated.
  const char* c_str() const { return text_ ? text_ : ""; }
  char* data() { return text_; }
  i32 capacity() const { return capacity_; }
  [[nodiscard]] bool empty() const { return !text_ || text_[0] == 0; }

  // Makes room for `size` characters with the terminator: a smaller buffer is
  // replaced by one of exactly that size (holding the empty text).
  [[nodiscard]] bool reserve(i32 size);
  // A copy of other's text in a buffer of other's capacity.
  [[nodiscard]] bool copy_from(const OwnedText& other);
  void clear();

  [[nodiscard]] bool equals(const char* other) const;

 private:
  char* text_ = nullptr;
  i32 capacity_ = 0;
};

}  // namespace kz
