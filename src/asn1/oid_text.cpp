// Dotted text of OBJECT IDENTIFIER content, narrow and wide.

#include "asn1/oid_text.h"

#include "asn1/asn1_node.h"
#include "asn1/oid.h"
#include "runtime/format.h"

namespace kz {
namespace {

// Ample for one piece: the longest, "2.4294967215" from a first arc of 0xFFFFFFFF, has 12
// characters.
constexpr i32 SCRATCH = 100;
// Picks the format literals by character type, so that to_text is written once for both widths.
template <class C>
struct Formats;
template <>
struct Formats<char> {
  static constexpr const char* first = "%u.%u";
  static constexpr const char* next = ".%u";
};
template <>
struct Formats<wchar> {
  static constexpr const wchar* first = u"%u.%u";
  static constexpr const wchar* next = u".%u";
};

template <class C>
class PieceWriter {
 public:
  PieceWriter(C* buffer, i32 capacity) : buffer_(buffer), capacity_(capacity) {
    // Terminated at once, so a failure before the first piece leaves an empty text.
    if (buffer_ && capacity_ > 0) buffer_[0] = 0;
  }
  // Appends a formatted piece; with no buffer only the length is counted.
  template <class... A>
  bool put(const C* format, A... args) {
    C scratch[SCRATCH];
    i32 n = static_cast<i32>(format_text(scratch, SCRATCH, format, args...));
    if (buffer_) {
      // n leaves out the terminator: with 4 characters free a piece of 3 passes and one of 4 is
      // refused. A refused piece writes nothing, so the pieces before it stay terminated.
      if (capacity_ - length_ <= n) return false;  // the piece and a terminator
      for (i32 i = 0; i <= n; ++i) buffer_[length_ + i] = scratch[i];
    }
    length_ += n;
    return true;
  }
  i32 length() const { return length_; }

 private:
  C* buffer_;
  i32 capacity_;
  i32 length_ = 0;
};

template <class C>
bool to_text(const u8* content, i32 size, C* buffer, i32 capacity, i32* length) {
  if (!content || size <= 0 || (buffer && capacity <= 0)) return false;
  PieceWriter<C> out(buffer, capacity);
  // The first arc holds the first two: 40 * X + Y, X at most 2.
  i32 pos = 0;
  u32 first = 0;
  if (!read_oid_arc(content, size, &pos, &first)) return false;
  // 0x2A is 42, which gives 1 and 2. The octets 88 37 are 8 * 128 + 55 = 1079; 1079 / 40 is 26,
  // capped to 2, and the rest is 1079 - 80 = 999, so the text is 2.999.
  u32 x = first / 40 < 2 ? first / 40 : 2;
  if (!out.put(Formats<C>::first, x, first - 40 * x)) return false;
  while (pos < size) {
    u32 arc = 0;
    if (!read_oid_arc(content, size, &pos, &arc) || !out.put(Formats<C>::next, arc)) return false;
  }
  // Set only on success; a failure part way leaves *length alone, though the buffer may already
  // hold the first arcs.
  if (length) *length = out.length();
  return true;
}

}  // namespace

[[nodiscard]] bool oid_content_to_text(const u8* content, i32 size, char* buffer, i32 capacity,
                                       i32* length) {
  return to_text(content, size, buffer, capacity, length);
}

[[nodiscard]] bool oid_content_to_text(const u8* content, i32 size, wchar* buffer, i32 capacity,
                                       i32* length) {
  return to_text(content, size, buffer, capacity, length);
}

[[nodiscard]] bool oid_to_wide_text(const Asn1Node& node, wchar* buffer, i32* count) {
  if (!count) return false;
  // When measuring, the incoming *count is ignored and then overwritten with the length.
  if (!buffer)
    return oid_content_to_text(node.content.data(), node.content.length(),
                               static_cast<wchar*>(nullptr), 0, count);
  i32 length = 0;
  // Here *count is the capacity and keeps its value; the length written goes to a local and is
  // dropped.
  return oid_content_to_text(node.content.data(), node.content.length(), buffer, *count, &length);
}

}  // namespace kz
