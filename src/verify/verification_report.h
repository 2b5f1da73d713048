#pragma once
// Why a verification ended as it did, written down by each check where it
// decides, with what that check knew then: which structure, which attribute,
// which certificate. The verdict never reads it; kzverify prints it.

#include "runtime/byte_view.h"
#include "runtime/shared_ref.h"
#include "verify/pe_image_info.h"
#include "verify/signed_attributes.h"
#include "verify/signer_info.h"
#include "x509/certificate_list.h"
#include "x509/chain.h"
#include "x509/signature_gate.h"

namespace kz {

// The reason of a run's result. Several reasons share a result (7 is given
// for a missing signer certificate, an unsupported digest and a malformed
// signature alike); the reason tells them apart.
enum class Reason : u8 {
  NONE,  // not decided
  VERIFIED,
  BAD_ARGUMENT,     // no reader, store or policy table
  UNREADABLE,       // the reader has no handle or the file cannot be read from its start
  NOT_PE,           // not a PE image of a supported form
  TRUNCATED,        // the certificate table or its entry lies beyond the file's end
  NOT_SIGNED,       // no certificate table
  MALFORMED_TABLE,  // a certificate table that cannot be read: misaligned, too large, inconsistent
  EXTRA_DATA,       // bytes besides the signature: where says where
  NOT_SIGNED_DATA,  // the entry does not parse as a signed-data ContentInfo
  MALFORMED_SIGNATURE,     // the signature's structure: `malformed` says which part
  UNSUPPORTED_DIGEST,      // the signed image digest has no hash of its length
  DIGEST_MISMATCH,         // the image, or the signed content, differs from what was signed
  NO_SIGNER_INFO,          // no SignerInfo, or its signature value is empty
  NO_SIGNER_CERTIFICATE,   // no certificate of the signature carries the signer's issuer and serial
  BAD_SIGNATURE,           // the signer certificate's key does not verify the signature value
  UNTRUSTED_CHAIN,         // the signer's chain was not accepted (the chain context says why)
  NOT_VALID_NOW,           // no proven time, and the signer certificate is not valid now
  PROOF_NOT_ACCEPTED,      // a time was stated that no proof fixed
  OUTSIDE_VALIDITY,        // the proven time lies outside the signer certificate's validity
  PROOF_REFUSED,           // a counter-signature or timestamp did not verify
  PUBLISHER_MISMATCH,      // the signer's subject does not meet the publisher rule
  BAD_UNSIGNED_ATTRIBUTE,  // an unsigned attribute is malformed
  WORK_LIMIT,              // more work than one verification does: `work` says which bound
  NO_MEMORY,               // memory ran out before the run could decide
  DENIED_MODULE,           // the image digest is on the deny list, whatever the signature
  DENIED_CERTIFICATE,      // a certificate of the signer's chain is on the deny list
  KEY_NOT_PINNED,          // no certificate of the signer's chain has a pinned publisher key
};

// Where bytes besides the signature were found (EXTRA_DATA).
enum class ExtraData : u8 {
  NONE,
  TABLE_ENTRIES,       // the certificate table holds more than the signature entry
  AFTER_TABLE,         // data follows the certificate table
  AFTER_CONTENT_INFO,  // data follows the ContentInfo inside the entry
  IN_STRUCTURE,        // an element no signer writes (`stray` says where)
};

// Which part of the signature's structure was refused (MALFORMED_SIGNATURE).
enum class MalformedPart : u8 {
  NONE,
  SIGNED_DATA,        // the SignedData does not parse (or a certificate of it)
  ENCAPSULATED_TYPE,  // the encapsulated content is not SpcIndirectDataContent
  INDIRECT_DATA,      // SpcIndirectDataContent holds no digest where it should
  SIGNED_ATTRIBUTES,  // `attribute_fault` says how
  CONTENT_TYPE,       // the signed contentType is missing or not SpcIndirectDataContent
  MESSAGE_DIGEST_MISSING,
};

// Which bound of the work of one verification was reached (WORK_LIMIT).
enum class WorkBound : u8 { NONE, CERTIFICATES, PROOFS, SIGNATURE_CHECKS };

// The last counter-signature or timestamp met: which kind, whether it fixed
// the validation time, and if not, why.
enum class ProofKind : u8 { NONE, COUNTER_SIGNATURE, TIMESTAMP };
enum class ProofRefusal : u8 {
  NONE,
  MALFORMED,                  // shape, content type, version, or a missing or doubled attribute
  DIGEST_LENGTH_UNSUPPORTED,  // a counter-signature's messageDigest is neither MD5 nor SHA-1 long
  DIGEST_DIFFERS,             // it is not about this signature, or its own digest differs
  BAD_SIGNATURE,              // no certificate of it verified its signature
  NO_TIMESTAMPING_USAGE,      // its signer may not fix times (no timeStamping usage)
  FUTURE_TIME,                // it claims a time later than now
  AUTHORITY_CHAIN,            // its signer's chain was not accepted
  UNSUPPORTED_DIGEST,         // its digest algorithm has no hash here
  NO_MEMORY,
  DENIED_CERTIFICATE,  // a certificate of its authority's chain is on the deny list
};
struct ProofReport {
  ProofKind kind = ProofKind::NONE;
  bool accepted = false;
  ProofRefusal refusal = ProofRefusal::NONE;
  Time time = TIME_NONE;             // the signingTime or genTime it states
  SharedRef<Certificate> authority;  // its signer's certificate, once found
  // The authority's chain as built (the authority first), and why it was not
  // accepted, when it was judged.
  SharedRef<CertificateList> authority_chain;
  SharedRef<Certificate> authority_anchor;
  ChainStatus authority_chain_status = STATUS_NONE;
  SharedRef<Certificate> authority_denied;  // the certificate of that chain on the deny list
  bool chain_judged = false;
  ChainResult chain_result = CHAIN_OK;
};

struct VerificationReport {
  Reason reason = Reason::NONE;

  // What the PE reader answered when it stopped the run (the misaligned
  // table's code, for one).
  PeCode pe_code = PE_OK;
  // The image: its optional header's magic and the machine it is built for.
  u16 image_magic = 0;
  u16 image_machine = 0;

  ExtraData extra_data = ExtraData::NONE;
  StrayElement stray = StrayElement::NONE;
  MalformedPart malformed = MalformedPart::NONE;
  AttributeFault attribute_fault = AttributeFault::NONE;
  WorkBound work = WorkBound::NONE;
  // The length of the signed image digest (UNSUPPORTED_DIGEST).
  i32 signed_digest_length = 0;
  // DIGEST_MISMATCH: the signed content's messageDigest differed, not the image's.
  bool content_digest_differs = false;
  // DENIED_MODULE: image_digest, under the signed digest's algorithm, is listed.
  bool module_denied = false;
  // KEY_NOT_PINNED: the chain was accepted and the name met, but no key of it is pinned.
  bool key_not_pinned = false;

  ByteView image_digest;  // computed over the file
  // The signer search: the answer of the last certificate it tried, and the
  // chain's result once it ran.
  SignatureAnswer signer_answer = SignatureAnswer::INVALID;
  bool signer_chain_judged = false;
  ChainResult signer_chain = CHAIN_OK;
  // PUBLISHER_MISMATCH: the first rule of the policy table the subject does
  // not meet (-1 when none was evaluated on its own).
  i32 publisher_rule = -1;

  ProofReport proof;
  // Nested signatures seen in the unsigned attributes; nothing checks them.
  i32 nested_signatures = 0;
};

}  // namespace kz
