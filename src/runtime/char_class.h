#pragma once
// Character classes of the C locale, for 8-bit and wide characters alike.
// Characters from 128 up belong to no class here (case mapping of those is
// the host's: services 602 and 603).

#include "bridge/types.h"

namespace kz {

template <class C>
[[nodiscard]] constexpr bool is_digit(C c) {
  return c >= C('0') && c <= C('9');
}

// Space, tab, line feed, vertical tab, form feed, carriage return.
template <class C>
[[nodiscard]] constexpr bool is_space(C c) {
  return c == C(' ') || (c >= C('\t') && c <= C('\r'));
}

template <class C>
[[nodiscard]] constexpr bool is_upper(C c) {
  return c >= C('A') && c <= C('Z');
}

template <class C>
[[nodiscard]] constexpr bool is_lower(C c) {
  return c >= C('a') && c <= C('z');
}

template <class C>
[[nodiscard]] constexpr bool is_alpha(C c) {
  return is_upper(c) || is_lower(c);
}

template <class C>
constexpr C to_lower_ascii(C c) {
  return is_upper(c) ? C(c - C('A') + C('a')) : c;
}

template <class C>
[[nodiscard]] constexpr bool is_path_separator(C c) {
  return c == C('\\') || c == C('/');
}

}  // namespace kz
