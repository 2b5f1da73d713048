#pragma once
// One verification of a module file's signature: the signature entry, the
// PKCS#7 structure and the image digest, the signer's attributes and RSA
// signature, counter-signatures and timestamps, the publisher policy and the
// signer's chain. Every outcome is recorded in `status`, and why in
// `report`; verify_image turns a run into the one result.

#include "asn1/asn1_node.h"
#include "crypto/hash_context.h"
#include "runtime/byte_view.h"
#include "runtime/shared_ref.h"
#include "verify/image_reader.h"
#include "verify/pe_image_info.h"
#include "verify/publisher_policy.h"
#include "verify/signed_data.h"
#include "verify/trust_lists.h"
#include "verify/verification_report.h"
#include "verify/verify_status.h"
#include "x509/chain.h"

namespace kz {

// Counter-signatures and timestamps one verification examines at most; a
// signer writes one.
constexpr i32 MAX_PROOFS = 4;

class SignatureVerifier {
 public:
  explicit SignatureVerifier(const CertStore* store);
  SignatureVerifier(const SignatureVerifier&) = delete;
  SignatureVerifier& operator=(const SignatureVerifier&) = delete;

  ImageReader* reader = nullptr;      // only while verify_signed_data runs
  PeImageInfo* headers_ok = nullptr;  // image_info once check_image passed
  PeImageInfo image_info;
  const CertStore* trust_store;
  SharedRef<CertificateList> certificates;  // the signed data's
  Asn1Node expected_digest;                 // the digest OCTET STRING of SpcIndirectDataContent
  Time validation_time = TIME_NONE;         // a proven time; TIME_NONE: use the current time
  SharedRef<Certificate> signer_certificate;
  VerifyStatus status = VERIFY_UNDECIDED;
  u8 chain_accepted = 0;
  u8 timestamp_accepted = 0;
  ByteView signature_blob;
  ChainContext chain_context;
  // Every RSA check of the run, the chains' included, passes and is charged here.
  SignatureGate gate;
  // Handed to verify_chain; bit 0 (FLAG_STRICT_TIME) also switches on the
  // unsigned attributes and the final time checks.
  ChainFlags flags = ChainFlags{};
  const PublisherPolicy* policy = nullptr;
  // Key pins and deny list (null: none).
  const TrustLists* lists = nullptr;
  SharedRef<SignedData> signed_data;

  // Why the run ended as it did; the verdict does not read it.
  VerificationReport report;
};

// The signature entry, structure, image digest and content digest, then the
// signer (verify_signer_info). True only when everything verified and the
// status is 0.
[[nodiscard]] bool verify_signed_data(SignatureVerifier& verifier, ImageReader* reader);

// The first signer of `data`: signed attributes against `content_digest`,
// unsigned attributes, the certificate search with the publisher policy, the
// RSA signature and the chain. `hash` is the run's hash context.
[[nodiscard]] bool verify_signer_info(SignatureVerifier& verifier, const SignedData& data,
                                      const ByteView& content_digest, HashContext& hash);

// Whether `certificate`'s subject satisfies the verifier's policy; a policy
// without its table sets status VERIFY_BAD_ARGUMENT and is not met.
[[nodiscard]] bool evaluate_publisher_policy(SignatureVerifier& verifier,
                                             const Certificate& certificate);

}  // namespace kz
