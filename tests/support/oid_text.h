#pragma once
// The dotted text of an encoded object identifier, for test output and
// comparisons with the text a table or OpenSSL prints.

#include <string>

#include "asn1/oid_text.h"
#include "runtime/byte_view.h"

namespace kz_test {

// "1.2.840.113549.1.1.11", or "?" when the encoding does not convert.
inline std::string dotted(const kz::ByteView& oid) {
  char text[256];
  kz::i32 length = 0;
  if (!kz::oid_content_to_text(oid.data(), oid.length(), text, sizeof text, &length)) return "?";
  return text;
}

}  // namespace kz_test
