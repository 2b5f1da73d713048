/*
 * Narrow and wide overloads forward to shared templates, so both character types behave alike.
 * Copy and append reject a null or zero-sized destination, choose a start index and leave the
 * bounded write to put_from.
 */
#include "runtime/text.h"

namespace kz {
namespace {

template <class C>
usize length_of(const C* s) {
  usize n = 0;
  while (s[n]) ++n;
  return n;
}

// Writes src at dst[start] onward, keeping room for the terminator.
template <class C>
usize put_from(C* dst, usize capacity, usize start, const C* src) {
  // Callers pass start < capacity, so the terminator has a slot even when src is null. With
  // capacity 4 and start 2, "xyz" keeps one character and returns 3.
  usize n = start;
  if (src) {
    while (n + 1 < capacity && *src) dst[n++] = *src++;
  }
  dst[n] = 0;
  return n;
}

template <class C>
usize copy_text(C* dst, usize capacity, const C* src) {
  if (!dst || capacity == 0) return 0;
  return put_from(dst, capacity, 0, src);
}

template <class C>
usize append_text(C* dst, usize capacity, const C* src) {
  if (!dst || capacity == 0) return 0;
  // The scan stops at capacity - 1 even without a terminator, which keeps put_from's start in
  // range.
  usize start = 0;
  while (start + 1 < capacity && dst[start]) ++start;
  return put_from(dst, capacity, start, src);
}

template <class C>
bool equal_text(const C* a, const C* b) {
  if (!a || !b) return false;
  // No length is needed: where one text ends first, its terminator differs from the other's
  // character.
  for (usize i = 0;; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
}

}  // namespace

usize text_length(const char* s) { return s ? length_of(s) : 0; }
usize text_length(const wchar* s) { return s ? length_of(s) : 0; }

usize text_copy(wchar* dst, usize capacity, const wchar* src) {
  return copy_text(dst, capacity, src);
}
usize text_copy(char* dst, usize capacity, const char* src) {
  return copy_text(dst, capacity, src);
}

usize text_append(wchar* dst, usize capacity, const wchar* src) {
  return append_text(dst, capacity, src);
}
usize text_append(char* dst, usize capacity, const char* src) {
  return append_text(dst, capacity, src);
}

[[nodiscard]] bool text_equal(const char* a, const char* b) { return equal_text(a, b); }
[[nodiscard]] bool text_equal(const wchar* a, const wchar* b) { return equal_text(a, b); }

}  // namespace kz
