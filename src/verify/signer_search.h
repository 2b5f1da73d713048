#pragma once
// The certificate a SignerInfo names: among a signature's certificates, the
// first with its issuer and serial number, a key long enough for its
// signature value, and whose key verifies the signature. One search for the
// module's signer, a counter-signer and a timestamp authority.

#include "runtime/byte_view.h"
#include "runtime/shared_ref.h"
#include "verify/signer_info.h"
#include "x509/certificate_list.h"
#include "x509/signature_gate.h"

namespace kz {

struct SignerSearch {
  SharedRef<Certificate> found;    // the first whose key verified; empty when none did
  SharedRef<Certificate> reached;  // the last certificate naming the signer the search came to
  SharedRef<Certificate> tried;    // the last one whose key was asked
  SignatureAnswer answer = SignatureAnswer::INVALID;  // that key's answer
};

// Walks `certificates` in order; stops at the first that verifies, and when
// the gate's budget or memory runs out (no later certificate may stand in for
// a check that could not be asked). Each check is charged to `gate`.
[[nodiscard]] SignerSearch find_signer(SignatureGate& gate, const CertificateList* certificates,
                                       const SignerInfo& signer, const ByteView& digest,
                                       i32 algorithm);

}  // namespace kz
