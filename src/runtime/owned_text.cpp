#include "runtime/owned_text.h"

#include "bridge/host_memory.h"
#include "runtime/memory.h"
#include "runtime/text.h"

namespace kz {

bool OwnedText::reserve(i32 size) {
  if (size <= 0) return false;
  if (capacity_ >= size) return true;
  clear();
  text_ = static_cast<char*>(host_alloc(static_cast<usize>(size)));
  if (!text_) return false;
  text_[0] = 0;
  capacity_ = size;
  return true;
}

bool OwnedText::copy_from(const OwnedText& other) {
  if (this == &other) return true;
  clear();
  if (!other.text_) return true;
  if (!reserve(other.capacity_)) return false;
  mem_copy(text_, other.text_, static_cast<usize>(other.capacity_));
  return true;
}

void OwnedText::clear() {
  host_free(text_);
  text_ = nullptr;
  capacity_ = 0;
}

bool OwnedText::equals(const char* other) const { return text_equal(c_str(), other); }

}  // namespace kz
