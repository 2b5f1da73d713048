#pragma once
// PKCS#7 SignedData, as far as verification reads it.

#include "runtime/byte_view.h"
#include "runtime/growable_array.h"
#include "runtime/shared_ref.h"
#include "verify/content_info.h"
#include "verify/signer_info.h"
#include "x509/certificate_list.h"

namespace kz {

// Certificates one SignedData may carry: as many as the longest chain a
// verification accepts. A signer sends its chain; a larger set only makes
// work, and is refused before any of it is parsed.
constexpr i32 MAX_SIGNED_DATA_CERTIFICATES = 32;

class SignedData {
 public:
  SignedData() = default;
  SignedData(const SignedData&) = delete;
  SignedData& operator=(const SignedData&) = delete;

  u8 version = 0;
  u8 has_signed_attributes = 0;             // the signer exists and has at least one
  SharedRef<ContentInfo> encapsulated;      // encapContentInfo; empty when unreadable
  SharedRef<CertificateList> certificates;  // empty list when there are too many
  bool too_many_certificates = false;       // more than MAX_SIGNED_DATA_CERTIFICATES
  GrowableArray<ByteView> crls;             // encodings of the [1] elements; never consulted
  SharedRef<SignerInfo> signer;             // the first SignerInfo, or empty
  // The first element found where the structure has none: behind SignedData
  // in its [0], a second element of signerInfos, or one behind signerInfos.
  StrayElement stray = StrayElement::NONE;
};

// Parses a ContentInfo's content (its [0] wrapper) as SignedData. Empty on a
// structural mismatch, a certificate that does not parse, or a failed
// allocation.
[[nodiscard]] SharedRef<SignedData> parse_signed_data(const ByteView& content);

}  // namespace kz
