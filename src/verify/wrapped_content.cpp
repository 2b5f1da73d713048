// The content octets inside an explicit [0] wrapper, from BER headers read
// by hand with the bounded reader. Indefinite lengths are resolved by a flat
// walk that counts nesting depth, so hostile nesting costs no stack.

#include "verify/wrapped_content.h"

#include "asn1/asn1_node.h"
#include "runtime/byte_window.h"

namespace kz {
namespace {

constexpr u8 WRAPPER = ASN1_CONTEXT_CONSTRUCTED_0;
constexpr u8 LENGTH_INDEFINITE = 0x80;
constexpr usize MAX_LENGTH_OCTETS = 4;
constexpr u32 MAX_LENGTH = 0x7FFFFFFF;

struct BerHeader {
  u8 identifier = 0;
  u8 length_octet = 0;
  bool indefinite = false;
  usize content_length = 0;  // definite form only
};

[[nodiscard]] bool take_octet(ByteWindow& window, u8& out) {
  return window.read_u8(0, out) && window.skip(1);
}

// Reads an identifier and length octets from the front of `window`, which
// then starts at the content.
[[nodiscard]] bool take_header(ByteWindow& window, BerHeader& header) {
  ByteWindow rest = window;
  if (!take_octet(rest, header.identifier) || !take_octet(rest, header.length_octet)) return false;
  header.indefinite = header.length_octet == LENGTH_INDEFINITE;
  header.content_length = header.length_octet;
  if (header.length_octet > LENGTH_INDEFINITE) {
    const usize octets = header.length_octet - LENGTH_INDEFINITE;
    if (octets > MAX_LENGTH_OCTETS) return false;
    u32 length = 0;
    for (usize i = 0; i < octets; ++i) {
      u8 octet = 0;
      if (!take_octet(rest, octet)) return false;
      length = length << 8 | octet;
    }
    if (length > MAX_LENGTH) return false;
    header.content_length = length;
  }
  window = rest;
  return true;
}

// The extent of an indefinite-length content that starts at the front of
// `window`: every octet up to and including its own end-of-contents.
[[nodiscard]] bool indefinite_extent(const ByteWindow& window, usize& extent) {
  ByteWindow rest = window;
  usize depth = 1;
  while (depth > 0) {
    BerHeader header;
    if (!take_header(rest, header)) return false;
    if (header.identifier == ASN1_END_OF_CONTENTS && header.length_octet == 0) {
      --depth;
    } else if (header.indefinite) {
      ++depth;
    } else if (!rest.skip(header.content_length)) {
      return false;
    }
  }
  extent = window.size() - rest.size();
  return true;
}

// The content of the element whose header is at the front of `window`.
[[nodiscard]] bool take_content(ByteWindow window, ByteWindow& content) {
  BerHeader header;
  if (!take_header(window, header)) return false;
  usize length = header.content_length;
  if (header.indefinite && !indefinite_extent(window, length)) return false;
  return window.sub(0, length, content);
}

}  // namespace

[[nodiscard]] bool locate_wrapped_content(const ByteView& wrapped, ByteView& out) {
  const ByteWindow input(wrapped.data(), static_cast<usize>(wrapped.length()));
  ByteWindow rest = input;
  BerHeader wrapper;
  if (!take_header(rest, wrapper) || wrapper.identifier != WRAPPER || rest.empty()) return false;

  // The inner element must lie inside the wrapper; a definite wrapper that
  // announces more than the input holds is read as far as the input goes.
  usize wrapper_length = wrapper.content_length;
  if (wrapper.indefinite && !indefinite_extent(rest, wrapper_length)) return false;
  ByteWindow inside;
  if (!rest.sub(0, wrapper_length < rest.size() ? wrapper_length : rest.size(), inside))
    return false;

  ByteWindow content;
  if (!take_content(inside, content)) return false;
  const usize offset = static_cast<usize>(content.data() - input.data());
  return out.sub_view(wrapped, static_cast<i32>(offset), static_cast<i32>(content.size()));
}

}  // namespace kz
