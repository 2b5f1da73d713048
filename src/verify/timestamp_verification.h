#pragma once
// Proof of when a module was signed, carried in its signer's unsigned
// attributes: a PKCS #9 counter-signature (a second signer over the first
// signer's encrypted digest, with a signingTime) or an RFC 3161 timestamp
// token (a SignedData whose TSTInfo states the generation time). A proof that
// verifies fixes the validation time; its signer must be allowed to fix
// times (the timeStamping key purpose), and a time later than now is refused.
// Either check writes what it found, and why it refused, into the verifier's
// report (report.proof).

#include "asn1/asn1_node.h"
#include "crypto/hash_context.h"
#include "runtime/byte_view.h"
#include "verify/signature_verifier.h"
#include "verify/signed_data.h"

namespace kz {

// `counter_signer` (empty when it did not parse) signs `encrypted_digest`, the
// outer signer's, with MD5 or SHA-1 as its messageDigest's length says. May
// set the verifier's validation time (its signingTime), which the caller
// resets on false.
[[nodiscard]] bool verify_counter_signature(SignatureVerifier& verifier,
                                            const SharedRef<SignerInfo>& counter_signer,
                                            const ByteView& encrypted_digest);

// `values` is the SET behind the attribute's OID. On true, `time` is the
// token's generation time.
[[nodiscard]] bool verify_timestamp_attribute(SignatureVerifier& verifier, const Asn1Node& values,
                                              const ByteView& encrypted_digest, Time& time);

// The token's signer: its content and attributes against its signer's
// digest, and the first of its own certificates whose key verifies it (into
// `proof.authority`), its timeStamping purpose, then its chain at `time` with
// `flags` (into `proof`), none of whose certificates may be on `denied` (null:
// none denied). ProofRefusal::NONE when all hold. Its signature checks are
// charged to `gate`.
[[nodiscard]] ProofRefusal verify_timestamp_token(const SignedData& token, const CertStore* store,
                                                  Time time, ChainFlags flags, SignatureGate& gate,
                                                  const DigestTable* denied, ProofReport& proof);

}  // namespace kz
