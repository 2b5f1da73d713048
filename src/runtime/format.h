#pragma once
// Formatted output into fixed buffers, 8-bit or wide.
//
// Conversions: %u (unsigned 32-bit), %Nu and %0Nu (at least N digits, padded
// with spaces or zeros; N up to 10), %s (text of the format's own width) and
// %%. The output keeps at most capacity - 1 characters and is always
// terminated when capacity is not 0: a long result is shortened, never an
// error. A conversion whose argument is missing or of the other kind writes
// nothing; an unknown conversion is copied as it stands.

#include "bridge/types.h"

namespace kz {

class FormatArg {
 public:
  enum Kind : u8 { NUMBER, TEXT, WIDE_TEXT };
  constexpr FormatArg(u32 value) : kind_(NUMBER), number_(value) {}
  constexpr FormatArg(const char* text) : kind_(TEXT), text_(text) {}
  constexpr FormatArg(const wchar* text) : kind_(WIDE_TEXT), wide_(text) {}

  Kind kind() const { return kind_; }
  u32 number() const { return number_; }
  const char* text() const { return text_; }
  const wchar* wide_text() const { return wide_; }

 private:
  Kind kind_;
  union {
    u32 number_;
    const char* text_;
    const wchar* wide_;
  };
};

// Returns the number of characters written, terminator excluded.
usize format_list(char* dst, usize capacity, const char* format, const FormatArg* args,
                  usize count);
usize format_list(wchar* dst, usize capacity, const wchar* format, const FormatArg* args,
                  usize count);

template <class C, class... A>
usize format_text(C* dst, usize capacity, const C* format, const A&... args) {
  const FormatArg list[sizeof...(A) + 1] = {FormatArg(args)..., FormatArg(0u)};
  return format_list(dst, capacity, format, list, sizeof...(A));
}

// As format_list, but whether the whole result fitted: false when it was
// shortened (or capacity is 0), the shortened text then in dst as above.
[[nodiscard]] bool format_list_whole(char* dst, usize capacity, const char* format,
                                     const FormatArg* args, usize count);
[[nodiscard]] bool format_list_whole(wchar* dst, usize capacity, const wchar* format,
                                     const FormatArg* args, usize count);

// For a text that means nothing once shortened (a path names another file).
template <class C, class... A>
[[nodiscard]] bool format_whole(C* dst, usize capacity, const C* format, const A&... args) {
  const FormatArg list[sizeof...(A) + 1] = {FormatArg(args)..., FormatArg(0u)};
  return format_list_whole(dst, capacity, format, list, sizeof...(A));
}

}  // namespace kz
