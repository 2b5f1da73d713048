#include "runtime/decimal.h"

#include "runtime/char_class.h"

namespace kz {
namespace {

constexpr u32 SATURATED = 0xFFFFFFFFu;

template <class C>
bool parse(const C* s, u32* value) {
  if (!s || !value) return false;
  while (is_space(*s)) ++s;
  bool negative = false;
  if (*s == C('+') || *s == C('-')) negative = *s++ == C('-');
  if (!is_digit(*s)) return false;
  u32 v = 0;
  bool overflow = false;
  for (; is_digit(*s); ++s) {
    u32 digit = u32(*s - C('0'));
    if (v > (SATURATED - digit) / 10) overflow = true;
    if (!overflow) v = v * 10 + digit;
  }
  if (*s != 0) return false;
  if (overflow)
    v = SATURATED;
  else if (negative)
    v = 0u - v;
  *value = v;
  return true;
}

}  // namespace

[[nodiscard]] bool parse_decimal(const wchar* text, u32* value) { return parse(text, value); }
[[nodiscard]] bool parse_decimal(const char* text, u32* value) { return parse(text, value); }

}  // namespace kz
