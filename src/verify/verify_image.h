#pragma once
// The one entry point of signature verification: a module file may be mapped
// only when verify_image_signature returns VERIFY_OK.

#include "verify/signature_verifier.h"

namespace kz {

// The image digest a successful verification computed, and its hash: what a
// later look at the same file must find again.
struct VerifiedImage {
  ByteView digest;
  i32 algorithm = HASH_NONE;
};

// Verifies the file behind `reader` (borrowed, left open) against the trust
// store's roots, `policy` (null: no publisher rule) and `lists` (null: no key
// pins, nothing denied), with the module flags. VERIFY_BAD_ARGUMENT without a
// store, before anything is read. On VERIFY_OK `verified`, when given,
// receives the image digest.
[[nodiscard]] VerifyStatus verify_image_signature(const CertStore* store, ImageReader* reader,
                                                  const PublisherPolicy* policy,
                                                  const TrustLists* lists = nullptr,
                                                  VerifiedImage* verified = nullptr);

// One whole run on a prepared verifier (flags and policy set): start_run,
// then finish_verification; the result is left in the verifier's status too.
[[nodiscard]] VerifyStatus run_verification(SignatureVerifier& verifier, ImageReader* reader);

// Clears the run's fields and runs verify_signed_data.
[[nodiscard]] bool start_run(SignatureVerifier& verifier, ImageReader* reader);

// The final rules that turn a run into one result (the first that fires
// decides; decided_by records which).
[[nodiscard]] bool finish_verification(SignatureVerifier& verifier);

}  // namespace kz
