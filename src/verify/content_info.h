#pragma once
// PKCS#7 ContentInfo: SEQUENCE { contentType OID, [0] EXPLICIT content OPTIONAL }.

#include "asn1/oid.h"
#include "runtime/byte_view.h"
#include "runtime/shared_ref.h"

namespace kz {

// Content types read by verification.
constexpr Oid OID_PKCS7_DATA = make_oid("1.2.840.113549.1.7.1");
constexpr Oid OID_PKCS7_SIGNED_DATA = make_oid("1.2.840.113549.1.7.2");
constexpr Oid OID_SPC_INDIRECT_DATA = make_oid("1.3.6.1.4.1.311.2.1.4");
constexpr Oid OID_CERT_TRUST_LIST = make_oid("1.3.6.1.4.1.311.10.1");
constexpr Oid OID_TST_INFO = make_oid("1.2.840.113549.1.9.16.1.4");

struct ContentInfo {
  ByteView content_type;  // the identifier's encoding (a window on the input)
  // The complete encoding of the [0] element (identifier 0xA0 included);
  // empty without content.
  ByteView content;
  // The octets the ContentInfo element occupies in its input (through its
  // end-of-contents octets in the indefinite form): input bytes behind it
  // are not part of it.
  ByteView element;
};

// Parses the ContentInfo at the start of der (expand as for parse_asn1).
// Empty on any shape other than one or two elements, the first an OID that
// converts to text, the second (if any) a [0].
[[nodiscard]] SharedRef<ContentInfo> parse_content_info(const ByteView& der, bool expand);

}  // namespace kz
