#include "asn1/oid_from_text.h"

#include "bridge/host_memory.h"
#include "runtime/byte_buffer.h"
#include "runtime/char_class.h"
#include "runtime/memory.h"
#include "runtime/shared_ref.h"

namespace kz {
namespace {

constexpr i32 MAX_CONTENT = 125;  // the element must fit a short-form length
constexpr i64 MAX_ARC = 0x7FFFFFFF;

struct Arc {
  const char* text;
  usize length;
};

// The next arc behind *pos, skipping dots before it; false at the end.
[[nodiscard]] bool next_arc(const char* text, usize* pos, Arc* arc) {
  usize i = *pos;
  while (text[i] == '.') ++i;
  if (text[i] == '\0') return false;
  usize start = i;
  while (text[i] != '.' && text[i] != '\0') ++i;
  arc->text = text + start;
  arc->length = i - start;
  *pos = i;
  return true;
}

// Reads an arc as a decimal number: leading white space and a sign allowed,
// reading stops at the first other character. False for a negative value or
// one above 2^31 - 1; *digits tells whether any digit was read.
[[nodiscard]] bool read_arc(const Arc& arc, i64* value, bool* digits) {
  usize i = 0;
  while (i < arc.length && is_space(arc.text[i])) ++i;
  bool negative = false;
  if (i < arc.length && (arc.text[i] == '+' || arc.text[i] == '-')) negative = arc.text[i++] == '-';
  i64 v = 0;
  *digits = false;
  for (; i < arc.length && is_digit(arc.text[i]); ++i) {
    v = v * 10 + (arc.text[i] - '0');
    if (v > MAX_ARC) return false;  // checked per digit: never overflows
    *digits = true;
  }
  if (negative && v != 0) return false;
  *value = v;
  return true;
}

// Appends value in base 128, most significant group first, every octet but
// the last with bit 0x80 set.
[[nodiscard]] bool append_base128(u32 value, u8* content, i32* length) {
  u8 groups[5];
  i32 count = 0;
  do {
    groups[count++] = static_cast<u8>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  if (count > MAX_CONTENT - *length) return false;
  while (count > 0) {
    --count;
    content[(*length)++] = static_cast<u8>(groups[count] | (count ? 0x80 : 0x00));
  }
  return true;
}

}  // namespace

[[nodiscard]] bool oid_from_text(const char* text, ByteView& out) {
  if (!text) return false;
  usize text_length = 0;
  while (text[text_length] != '\0') ++text_length;
  if (text_length < 3) return false;

  usize pos = 0;
  Arc first, second;
  if (!next_arc(text, &pos, &first) || !next_arc(text, &pos, &second)) return false;
  i64 x = 0, y = 0;
  bool x_digits = false, y_digits = false;
  if (!read_arc(first, &x, &x_digits) || !read_arc(second, &y, &y_digits)) return false;
  if (!x_digits || !y_digits || x > 255 || y > 255) return false;

  u8 content[MAX_CONTENT];
  i32 length = 0;
  // 40 * X + Y above 127 takes several octets, like any other sub-identifier.
  if (!append_base128(static_cast<u32>(40 * x + y), content, &length)) return false;
  Arc arc;
  while (next_arc(text, &pos, &arc)) {
    i64 value = 0;
    bool digits = false;
    if (!read_arc(arc, &value, &digits)) return false;
    if (!append_base128(static_cast<u32>(value), content, &length)) return false;
  }

  ByteBuffer* element = host_new<ByteBuffer>();
  if (!element) return false;
  if (!element->resize(length + 2)) {
    host_delete(element);
    return false;
  }
  element->data()[0] = 0x06;  // OBJECT IDENTIFIER
  element->data()[1] = static_cast<u8>(length);
  mem_copy(element->data() + 2, content, static_cast<usize>(length));
  SharedRef<ByteBuffer> shared = share_owned(element);  // deletes it on failure
  if (!shared) return false;
  out.view_whole(shared);
  return true;
}

}  // namespace kz
