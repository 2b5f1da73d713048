#include "verify/verify_image.h"

#include "runtime/clock.h"
#include "verify/digest_algorithm.h"

namespace kz {
namespace {

[[nodiscard]] bool decide(SignatureVerifier& v, VerifyStatus status, Reason why) {
  v.status = status;
  v.report.reason = why;
  return status == VERIFY_OK;
}

// Statuses of the run that stand as the result; the run gave their reason.
[[nodiscard]] bool is_final_run_status(VerifyStatus status) {
  return status == VERIFY_DIGEST_MISMATCH || status == VERIFY_NOT_SIGNED_DATA ||
         status == VERIFY_UNREADABLE || status == VERIFY_NO_SIGNER_INFO ||
         status == VERIFY_BAD_UNSIGNED_ATTRIBUTE;
}

// Where the bytes besides the signature lie, when the table or its entry
// holds any; the structure's own strays come last.
ExtraData extra_data_of(const SignatureVerifier& v) {
  if (v.image_info.entries_beside_signature) return ExtraData::TABLE_ENTRIES;
  if (v.image_info.data_after_table) return ExtraData::AFTER_TABLE;
  if (v.report.extra_data != ExtraData::NONE) return v.report.extra_data;
  return ExtraData::IN_STRUCTURE;
}

}  // namespace

VerifyStatus verify_image_signature(const CertStore* store, ImageReader* reader,
                                    const PublisherPolicy* policy, const TrustLists* lists,
                                    VerifiedImage* verified) {
  if (!store) return VERIFY_BAD_ARGUMENT;
  SignatureVerifier verifier(store);
  verifier.flags = CHAIN_FLAGS_MODULE;
  verifier.policy = policy;
  verifier.lists = lists;
  const VerifyStatus result = run_verification(verifier, reader);
  if (result == VERIFY_OK && verified) {
    verified->digest = verifier.report.image_digest;
    verified->algorithm = digest_algorithm_from_length(verifier.report.image_digest.length());
  }
  return result;
}

VerifyStatus run_verification(SignatureVerifier& v, ImageReader* reader) {
  (void)start_run(v, reader);  // the outcome is in the run's fields
  (void)finish_verification(v);
  return v.status;
}

bool start_run(SignatureVerifier& v, ImageReader* reader) {
  v.signature_blob.clear();
  v.status = VERIFY_UNDECIDED;
  v.chain_accepted = 0;
  v.timestamp_accepted = 0;
  v.signer_certificate.release();
  clear_chain(v.chain_context);
  v.validation_time = TIME_NONE;
  v.gate.reset(SIGNATURE_WORK_BUDGET);
  v.report = VerificationReport();
  return verify_signed_data(v, reader);
}

bool finish_verification(SignatureVerifier& v) {
  // A denied image is refused whatever else is found in or about it.
  if (v.report.module_denied) return decide(v, VERIFY_NOT_TRUSTED, Reason::DENIED_MODULE);
  // Bytes besides the signature, and elements inside it that no signer
  // writes, are refused even under a valid signature.
  if ((v.headers_ok && v.image_info.extra_data) || v.report.stray != StrayElement::NONE) {
    v.report.extra_data = extra_data_of(v);
    return decide(v, VERIFY_EXTRA_DATA, Reason::EXTRA_DATA);
  }
  // A run that was stopped for its work was not seen through: whatever it
  // found so far, it is not trusted.
  if (v.status == VERIFY_WORK_LIMIT || v.gate.exhausted()) {
    if (v.report.work == WorkBound::NONE) v.report.work = WorkBound::SIGNATURE_CHECKS;
    return decide(v, VERIFY_WORK_LIMIT, Reason::WORK_LIMIT);
  }
  if (is_final_run_status(v.status)) return decide(v, v.status, v.report.reason);
  if (v.signature_blob.empty()) return decide(v, VERIFY_NOT_SIGNED, v.report.reason);
  // Without a signer certificate the run stopped before or in the search;
  // it said why when it stopped early.
  if (!v.signer_certificate) {
    const bool stopped_early = v.report.reason != Reason::NONE;
    return decide(v, VERIFY_NO_SIGNER_CERT,
                  stopped_early ? v.report.reason : Reason::NO_SIGNER_CERTIFICATE);
  }
  if (!v.chain_context.anchor || !v.chain_accepted) {
    const bool verified = v.report.signer_answer == SignatureAnswer::VALID;
    if (verified && has_any(v.chain_context.status, STATUS_DENIED))
      return decide(v, VERIFY_NOT_TRUSTED, Reason::DENIED_CERTIFICATE);
    return decide(v, VERIFY_NOT_TRUSTED,
                  verified ? Reason::UNTRUSTED_CHAIN : Reason::BAD_SIGNATURE);
  }
  if (has_any(v.flags, FLAG_STRICT_TIME)) {
    const Certificate& signer = *v.signer_certificate;
    if (v.validation_time == TIME_NONE) {
      if (!signer.is_time_valid(current_unix_time()))
        return decide(v, VERIFY_CERT_NOT_VALID_NOW, Reason::NOT_VALID_NOW);
    } else {
      if (!v.timestamp_accepted) return decide(v, VERIFY_NOT_TRUSTED, Reason::PROOF_NOT_ACCEPTED);
      if (!signer.is_time_valid(v.validation_time))
        return decide(v, VERIFY_TIME_OUTSIDE_VALIDITY, Reason::OUTSIDE_VALIDITY);
    }
  }
  // The run's own outcome: success, a refused proof, or the publisher rule.
  if (v.status == VERIFY_OK) return decide(v, VERIFY_OK, Reason::VERIFIED);
  if (v.status == VERIFY_TIMESTAMP_FAILED) return decide(v, v.status, Reason::PROOF_REFUSED);
  if (v.status == VERIFY_PUBLISHER_MISMATCH)
    return decide(v, v.status,
                  v.report.key_not_pinned ? Reason::KEY_NOT_PINNED : Reason::PUBLISHER_MISMATCH);
  if (v.status == VERIFY_BAD_ARGUMENT) return decide(v, v.status, Reason::BAD_ARGUMENT);
  if (v.status == VERIFY_NO_MEMORY) return decide(v, VERIFY_NOT_TRUSTED, Reason::NO_MEMORY);
  // Nothing else reaches here; whatever did, it was not a success.
  return decide(v, VERIFY_NOT_TRUSTED, Reason::UNTRUSTED_CHAIN);
}

}  // namespace kz
