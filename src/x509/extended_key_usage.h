#pragma once
// The extended key usage extension (2.5.29.37): which purposes a certificate
// may serve. Verification asks it of whoever fixes a signature's time and of
// the module's signer.

#include "x509/certificate.h"
#include "x509/extension.h"

namespace kz {

constexpr Oid OID_EXTENDED_KEY_USAGE = make_oid("2.5.29.37");
constexpr Oid OID_KEY_PURPOSE_CODE_SIGNING = make_oid("1.3.6.1.5.5.7.3.3");
constexpr Oid OID_KEY_PURPOSE_TIME_STAMPING = make_oid("1.3.6.1.5.5.7.3.8");

class ExtendedKeyUsageExtension final : public Extension {
 public:
  // The value must be a SEQUENCE of OBJECT IDENTIFIERs.
  [[nodiscard]] bool decode() override;
  // Whether the purposes list `purpose` itself (a wildcard purpose does not
  // count). False when the extension did not decode.
  [[nodiscard]] bool lists(const Oid& purpose) const;
};

// The certificate carries the extension and it lists `purpose` itself: no
// extension, or one that does not decode, does not allow it.
[[nodiscard]] bool certificate_allows_purpose(const Certificate& certificate, const Oid& purpose);

// The certificate either carries no extended key usage, or one that lists
// `purpose` itself: a certificate restricted to other purposes may not
// serve this one. An extension that does not decode allows nothing.
[[nodiscard]] bool certificate_permits_purpose(const Certificate& certificate, const Oid& purpose);

}  // namespace kz
