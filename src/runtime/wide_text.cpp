/*
 * Builds 16-bit text in caller-supplied buffers, by appending pieces whole or by decoding UTF-8.
 * The decoder takes a sequence length from each lead byte, checks the bytes that follow, then
 * stores one character per step.
 */
#include "runtime/wide_text.h"

namespace kz {
namespace {

[[nodiscard]] bool is_continuation(u8 b) { return (b & 0xC0) == 0x80; }

// Length of the sequence that lead byte b announces (1 for a lone byte).
i32 sequence_length(u8 b) {
  // Lone continuation bytes, 0xFE and 0xFF count as one byte. Otherwise the leading one bits give
  // the length: 0xE2 yields 3.
  if (b < 0xC0 || b >= 0xFE) return 1;
  i32 n = 2;
  for (u8 bit = 0x20; bit && (b & bit); bit >>= 1) ++n;
  return n;
}

i32 terminated_length(const wchar* text, i32 capacity) {
  i32 n = 0;
  while (n < capacity && text[n] != 0) ++n;
  return n;
}

}  // namespace

i32 append_text(wchar* buffer, i32 capacity, const wchar* piece, i32 count) {
  if (!buffer || capacity <= 0 || count < 0 || (count > 0 && !piece)) return TEXT_NO_ROOM;
  i32 used = terminated_length(buffer, capacity);
  // A used equal to capacity means no terminator was found. Subtracting from capacity avoids
  // overflow with a large count.
  if (used >= capacity || capacity - used - 1 < count) return TEXT_NO_ROOM;
  for (i32 i = 0; i < count; ++i) buffer[used + i] = piece[i];
  buffer[used + count] = 0;
  return 0;
}

i32 append_text(wchar* buffer, i32 capacity, const wchar* piece) {
  i32 count = 0;
  if (piece)
    while (piece[count] != 0) ++count;
  return append_text(buffer, capacity, piece, count);
}

i32 utf8_to_wide(const u8* bytes, i32 size, wchar* output, i32 capacity) {
  if (!bytes) size = 0;
  bool measuring = !output || capacity <= 0;
  i32 written = 0;
  for (i32 i = 0; i < size;) {
    // Tested only while input remains, so text of exactly capacity - 1 characters succeeds.
    if (!measuring && written == capacity - 1) {
      output[written] = 0;
      return 0;
    }
    u8 lead = bytes[i];
    i32 n = sequence_length(lead);
    bool whole = n > 1 && size - i >= n;
    for (i32 k = 1; whole && k < n; ++k) whole = is_continuation(bytes[i + k]);
    u32 value = lead;
    if (whole) {
      // The mask strips the length bits: E2 82 AC starts from 2 and becomes 0x20AC.
      value = lead & (0x7Fu >> n);
      for (i32 k = 1; k < n; ++k) value = (value << 6) | (bytes[i + k] & 0x3F);
    } else {
      n = 1;
    }
    if (!measuring) output[written] = static_cast<wchar>(value);
    ++written;
    i += n;
  }
  if (!measuring) output[written] = 0;
  return written + 1;
}

}  // namespace kz
