// Text services: 8-bit to wide and back (600, 601), case mapping (602, 603).
//
// 600/601 arguments: text, length (-1: zero-terminated), buffer, capacity in
// characters of the buffer, 0, out count. The count includes the terminator
// and is the full count even when the buffer is too small; the buffer then
// holds what fits, terminated. A buffer of 0 only asks for the count.
// 602/603 write the mapped character as one 16-bit character.

#include "host/services.h"

namespace sim {
namespace {

// One UTF-8 sequence at p (n bytes left): its code point and length, or 0
// when the bytes are not valid UTF-8 (the caller then reads one Latin-1 byte).
int decode_utf8(const unsigned char* p, std::size_t n, char32_t& cp) {
  if (p[0] < 0x80) {
    cp = p[0];
    return 1;
  }
  int len = (p[0] & 0xE0) == 0xC0 ? 2 : (p[0] & 0xF0) == 0xE0 ? 3 : (p[0] & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || static_cast<std::size_t>(len) > n) return 0;
  char32_t v = p[0] & (0x7F >> len);
  for (int i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (p[i] & 0x3F);
  }
  static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  cp = v;
  return len;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Writes `text` plus a terminator into buffer[capacity] as far as it fits.
template <class Char, class Text>
ResultCode deliver(const Text& text, Char* buffer, HostWord capacity, HostWord* out_count) {
  const std::size_t needed = text.size() + 1;
  if (buffer && capacity > 0) {
    const std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<Char>(text[i]);
    buffer[n] = 0;
  }
  if (out_count) *out_count = needed;
  return kz::RESULT_OK;
}

struct CaseRange {
  char16_t upper_first, upper_last;
  int delta;         // lower = upper + delta
  bool alternating;  // pairs: upper even/odd, lower the next code
};

// Case pairs from code 128 up that a Windows host maps (Latin-1, Latin
// Extended-A, Greek, Cyrillic).
constexpr CaseRange kRanges[] = {
    {u'A', u'Z', 32, false},     {0x00C0, 0x00D6, 32, false}, {0x00D8, 0x00DE, 32, false},
    {0x0100, 0x012F, 1, true},   {0x0132, 0x0137, 1, true},   {0x0139, 0x0148, 1, true},
    {0x014A, 0x0177, 1, true},   {0x0179, 0x017E, 1, true},   {0x0391, 0x03A1, 32, false},
    {0x03A3, 0x03AB, 32, false}, {0x0410, 0x042F, 32, false}, {0x0400, 0x040F, 80, false},
};

bool in_pair_range(const CaseRange& r, char16_t c, char16_t first) {
  return c >= first && c <= first + (r.upper_last - r.upper_first) &&
         (!r.alternating || ((c - first) % 2) == 0);
}

char16_t to_lower(char16_t c) {
  if (c == 0x0178) return 0x00FF;
  for (const CaseRange& r : kRanges)
    if (in_pair_range(r, c, r.upper_first)) return static_cast<char16_t>(c + r.delta);
  return c;
}

char16_t to_upper(char16_t c) {
  if (c == 0x00FF) return 0x0178;
  for (const CaseRange& r : kRanges) {
    const char16_t lower_first = static_cast<char16_t>(r.upper_first + r.delta);
    if (in_pair_range(r, c, lower_first)) return static_cast<char16_t>(c - r.delta);
  }
  return c;
}

}  // namespace

std::size_t wide_length(const kz::wchar* text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

std::u16string utf8_to_utf16(const char* text, std::size_t length) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  std::size_t i = 0;
  while (i < length) {
    char32_t cp;
    int len = decode_utf8(p + i, length - i, cp);
    if (len == 0) {
      cp = p[i];
      len = 1;
    }
    i += static_cast<std::size_t>(len);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string utf16_to_utf8(const kz::wchar* text, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate
    }
    append_utf8(out, cp);
  }
  return out;
}

std::u16string widen(const std::string& utf8) { return utf8_to_utf16(utf8.data(), utf8.size()); }

std::string narrow(const kz::wchar* wide) {
  return wide ? utf16_to_utf8(wide, wide_length(wide)) : std::string();
}

ResultCode svc_narrow_to_wide(const Args& a) {
  const char* text = a.ptr<const char>(0);
  if (!text) return kz::RESULT_BAD_ARGUMENT;
  const HostWord length = a.word(1);
  std::size_t n = 0;
  if (length == static_cast<HostWord>(-1) || length == 0xFFFFFFFFu) {
    while (text[n]) ++n;
  } else {
    n = length;
  }
  return deliver(utf8_to_utf16(text, n), a.ptr<kz::wchar>(2), a.word(3), a.ptr<HostWord>(5));
}

ResultCode svc_wide_to_narrow(const Args& a) {
  const kz::wchar* text = a.ptr<const kz::wchar>(0);
  if (!text) return kz::RESULT_BAD_ARGUMENT;
  const HostWord length = a.word(1);
  const std::size_t n =
      (length == static_cast<HostWord>(-1) || length == 0xFFFFFFFFu) ? wide_length(text) : length;
  return deliver(utf16_to_utf8(text, n), a.ptr<char>(2), a.word(3), a.ptr<HostWord>(5));
}

ResultCode svc_to_lower(const Args& a) {
  auto* out = a.ptr<kz::wchar>(1);
  if (!out) return kz::RESULT_BAD_ARGUMENT;
  *out = to_lower(static_cast<char16_t>(a.word(0)));
  return kz::RESULT_OK;
}

ResultCode svc_to_upper(const Args& a) {
  auto* out = a.ptr<kz::wchar>(1);
  if (!out) return kz::RESULT_BAD_ARGUMENT;
  *out = to_upper(static_cast<char16_t>(a.word(0)));
  return kz::RESULT_OK;
}

}  // namespace sim
