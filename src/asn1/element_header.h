#pragma once
// The identifier and length octets of one BER element, and the limits of
// every parse: the one decoder of element headers, on which the tree parser,
// element_view and everything that delimits bytes to hash or to interpret
// build, so that no two readers can disagree about where an element ends.

#include "bridge/types.h"
#include "runtime/byte_window.h"

namespace kz {

// Longest content length accepted: lengths are 32-bit signed values.
constexpr u32 ASN1_MAX_LENGTH = 0x7FFFFFFF;
// Most length octets of the long form (four hold every accepted length).
constexpr u32 ASN1_MAX_LENGTH_OCTETS = 4;
// Deepest nesting of lists a parse accepts: every constructed level counts.
constexpr i32 ASN1_MAX_DEPTH = 100;
// Most elements one parse reads, at every depth together. A signature with
// its chains, timestamps and a nested signature holds a few thousand; the
// bound keeps the work of any input small.
constexpr i32 ASN1_MAX_ELEMENTS = 16384;

struct ElementHeader {
  // Class in bits 7-6, constructed 0x20, tag number in bits 4-0 (the
  // multi-octet tag form is not recognised).
  u8 identifier = 0;
  // Length octet 0x80: the content runs to its end-of-contents octets.
  bool indefinite = false;
  // Identifier and length octets: 2 to 2 + ASN1_MAX_LENGTH_OCTETS.
  u32 header_size = 0;
  // The definite form's content length, at most ASN1_MAX_LENGTH; 0 when
  // indefinite.
  u32 content_length = 0;
};

// Reads the header at the front of `input` into out. False (out unchanged)
// for fewer than two octets, a long form of more than ASN1_MAX_LENGTH_OCTETS
// octets or of more than the input holds, or a length above ASN1_MAX_LENGTH.
// Non-minimal long forms are read (BER). Whether the content fits behind the
// header is the caller's question: see content_fits.
[[nodiscard]] bool read_element_header(const ByteWindow& input, ElementHeader& out);

// Whether a definite content lies inside `input`, behind the header.
[[nodiscard]] inline bool content_fits(const ElementHeader& header, const ByteWindow& input) {
  return !header.indefinite && input.contains(header.header_size, header.content_length);
}

}  // namespace kz
