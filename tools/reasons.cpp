/*
 * Translates the verifier's result codes into short ids and English words for the reports and the
 * help text. Three tables, for reasons, refused proofs and chain problems, feed both the lookups
 * and the all_ lists, so a new row reaches both at once. The other functions are plain switches
 * that return an empty string for NONE and for values they do not know. Chain problems differ from
 * the rest: they are bits that can be set together, so the order of their table decides which one
 * is named first. Nothing here changes after start-up, so the functions can be called in any
 * order.
 */
#include "tools/reasons.h"

namespace kz_verify {
namespace {

using kz::ChainStatus;
using kz::Reason;

// Pairs a result code with its wording. The code is compared by value, so rows need not follow the
// order of the enum.
struct ReasonEntry {
  Reason reason;
  Explained text;
};
// Each reason has one row, so the order does not affect explain; it is the order in which the help
// lists them. An id is unique only within its own table: "bad-signature" and "denied-certificate"
// occur in all three with different meanings, so a reader of the output must go by the field as
// well as the id.
const ReasonEntry REASONS[] = {
    {Reason::VERIFIED, {"verified", "signature, chain, time and publisher are all sound"}},
    {Reason::NOT_PE, {"not-pe", "the file is not a PE image of a supported form"}},
    {Reason::TRUNCATED,
     {"truncated", "the certificate table or its entry reaches past the end of the file"}},
    {Reason::NOT_SIGNED, {"not-signed", "the file has no certificate table: it is not signed"}},
    {Reason::MALFORMED_TABLE,
     {"malformed-table",
      "the certificate table cannot be read: it does not start on an 8-byte boundary, is larger "
      "than 1 MiB, or its entries are inconsistent"}},
    {Reason::EXTRA_DATA,
     {"extra-data", "the file carries bytes besides the signature that nobody signed"}},
    {Reason::NOT_SIGNED_DATA,
     {"not-signed-data",
      "the signature entry is not a PKCS#7 signed-data structure (or does not parse within the "
      "limits: 100 levels, 16384 elements)"}},
    {Reason::MALFORMED_SIGNATURE,
     {"malformed-signature", "the signature's structure is not one a signer writes"}},
    {Reason::UNSUPPORTED_DIGEST,
     {"unsupported-digest", "the signed image digest has a length no supported hash gives"}},
    {Reason::DIGEST_MISMATCH,
     {"digest-mismatch", "the file, or the signed content, differs from what was signed"}},
    {Reason::NO_SIGNER_INFO,
     {"no-signer-info", "the signature has no signer, or an empty signature value"}},
    {Reason::NO_SIGNER_CERTIFICATE,
     {"no-signer-certificate",
      "no certificate in the signature carries the signer's issuer and serial number"}},
    {Reason::BAD_SIGNATURE,
     {"bad-signature", "the signer certificate's key does not verify the signature value"}},
    {Reason::UNTRUSTED_CHAIN,
     {"untrusted-chain", "the signer's chain to a trust anchor was not accepted"}},
    {Reason::NOT_VALID_NOW,
     {"not-valid-now",
      "there is no proven signing time and the signer certificate is not valid now"}},
    {Reason::PROOF_NOT_ACCEPTED,
     {"proof-not-accepted", "a signing time was stated but no proof of it was accepted"}},
    {Reason::OUTSIDE_VALIDITY,
     {"outside-validity",
      "the proven signing time lies outside the signer certificate's validity"}},
    {Reason::PROOF_REFUSED,
     {"proof-refused", "a counter-signature or timestamp is present and was refused"}},
    {Reason::PUBLISHER_MISMATCH,
     {"publisher-mismatch", "the signer certificate's subject does not meet the publisher rule"}},
    {Reason::BAD_UNSIGNED_ATTRIBUTE,
     {"bad-unsigned-attribute", "an unsigned attribute of the signer is malformed"}},
    {Reason::WORK_LIMIT,
     {"work-limit", "the signature asks for more work than one verification does"}},
    {Reason::UNREADABLE, {"unreadable", "the file cannot be read from its start"}},
    {Reason::NO_MEMORY, {"out-of-memory", "memory ran out before the check could decide"}},
    {Reason::BAD_ARGUMENT,
     {"bad-argument", "the check was called without a file, trust store or publisher table"}},
    {Reason::DENIED_MODULE,
     {"denied-module",
      "the file's image digest is on the deny list: refused whatever its signature"}},
    {Reason::DENIED_CERTIFICATE,
     {"denied-certificate", "a certificate of the signer's chain is on the deny list"}},
    {Reason::KEY_NOT_PINNED,
     {"key-not-pinned",
      "publisher keys are pinned and no certificate of the signer's chain has one of them"}},
};

// The words speak of the proof as "it", so they make sense only where the text around them has
// already named the counter-signature or timestamp.
struct RefusalEntry {
  kz::ProofRefusal refusal;
  Explained text;
};
// Some ids also occur among the reasons, but here they say why a proof of signing time was
// refused, not why the file was.
const RefusalEntry REFUSALS[] = {
    {kz::ProofRefusal::MALFORMED,
     {"malformed", "it is malformed, or lacks or doubles a required attribute"}},
    {kz::ProofRefusal::DIGEST_LENGTH_UNSUPPORTED,
     {"digest-length-unsupported",
      "its messageDigest is neither MD5 nor SHA-1 long: the only counter-signature digests read"}},
    {kz::ProofRefusal::DIGEST_DIFFERS,
     {"digest-differs", "it is not about this signature, or its own content digest differs"}},
    {kz::ProofRefusal::BAD_SIGNATURE,
     {"bad-signature", "no certificate of it verifies its signature value"}},
    {kz::ProofRefusal::NO_TIMESTAMPING_USAGE,
     {"no-timestamping-usage", "its signer may not fix times: no timeStamping key purpose"}},
    {kz::ProofRefusal::FUTURE_TIME, {"future-time", "it claims a time later than now"}},
    {kz::ProofRefusal::AUTHORITY_CHAIN,
     {"authority-chain", "its authority's chain to a trust anchor was not accepted"}},
    {kz::ProofRefusal::UNSUPPORTED_DIGEST,
     {"unsupported-digest", "its digest algorithm has no hash here (MD2)"}},
    {kz::ProofRefusal::NO_MEMORY, {"out-of-memory", "memory ran out while checking it"}},
    {kz::ProofRefusal::DENIED_CERTIFICATE,
     {"denied-certificate", "a certificate of its authority's chain is on the deny list"}},
};

// bit is a single flag to be looked for in a status that may hold several, unlike the whole values
// compared in the other two tables.
struct ProblemEntry {
  ChainStatus bit;
  Explained text;
};
// Heaviest first: what ended the walk, then what the built chain breaks.
const ProblemEntry PROBLEMS[] = {
    {kz::STATUS_DENIED, {"denied-certificate", "a certificate of the chain is on the deny list"}},
    {kz::STATUS_WORK_LIMIT,
     {"work-limit", "the verification's budget of signature checks was spent"}},
    {kz::STATUS_CYCLE, {"cycle", "the issuers form a cycle"}},
    {kz::STATUS_TOO_LONG, {"too-long", "the chain is longer than 32 certificates"}},
    {kz::STATUS_SIGNATURE,
     {"bad-signature", "a certificate's signature does not verify with its issuer's key"}},
    {kz::STATUS_WEAK_KEY, {"weak-key", "an issuer's key is shorter than 1024 bits"}},
    {kz::STATUS_NOT_CA, {"not-ca", "an issuing certificate is not a certification authority"}},
    {kz::STATUS_KEY_USAGE,
     {"key-usage", "an issuing certificate's key usage does not allow signing certificates"}},
    {kz::STATUS_CRITICAL_EXTENSION,
     {"critical-extension",
      "a certificate of the chain carries a critical extension the verifier does not read"}},
    {kz::STATUS_PATH_LENGTH,
     {"path-length", "more CAs stand below a CA than its path length allows"}},
    {kz::STATUS_WRONG_PURPOSE,
     {"signer-purpose", "the signer certificate's extended key usage does not list code signing"}},
    {kz::STATUS_UNTRUSTED_ROOT,
     {"untrusted-self-signed",
      "the chain ends at a self-signed certificate that is not a trust anchor"}},
    {kz::STATUS_NO_ISSUER,
     {"no-issuer", "no issuer was found for the last certificate of the chain"}},
    {kz::STATUS_TIME,
     {"outside-validity", "a certificate of the chain is outside its validity at the time used"}},
};
// Has the same id and words as the STATUS_UNTRUSTED_ROOT row, for the case where chain_problem
// must give that answer although the bit is not set. Change both together, or one condition gets
// two wordings.
constexpr Explained UNTRUSTED_TOP = {
    "untrusted-self-signed",
    "the chain ends at a self-signed certificate that is not a trust anchor"};

}  // namespace

// Returns the row for this reason. A code without a row gives "undecided", an id that all_reasons
// does not list.
Explained explain(Reason reason) {
  for (const ReasonEntry& e : REASONS)
    if (e.reason == reason) return e.text;
  return {"undecided", "the check did not decide"};
}

// A value without a row, such as one that stands for no refusal, gives empty strings instead of a
// made-up reason.
Explained explain(kz::ProofRefusal refusal) {
  for (const RefusalEntry& e : REFUSALS)
    if (e.refusal == refusal) return e.text;
  return {"", ""};
}

// Names the one problem that matters most: the first row whose bit is set wins, so a status with
// both STATUS_SIGNATURE and STATUS_TIME gives "bad-signature". With the flag set, the search ends
// at the STATUS_NO_ISSUER row whether or not that bit is set. Rows above it still win, but
// STATUS_TIME, which stands below, gives way: the flag with STATUS_TIME alone gives
// "untrusted-self-signed". Moving rows therefore changes results.
Explained chain_problem(ChainStatus status, bool ended_at_untrusted_self_signed) {
  for (const ProblemEntry& e : PROBLEMS) {
    // A missing issuer is how the walk reports a top it cannot anchor.
    if (e.bit == kz::STATUS_NO_ISSUER && ended_at_untrusted_self_signed) return UNTRUSTED_TOP;
    if (kz::has_any(status, e.bit)) return e.text;
  }
  // An empty id tells the caller that the status holds none of the listed problems.
  return ended_at_untrusted_self_signed ? UNTRUSTED_TOP : Explained{"", ""};
}

// Gives all the problems of a status, heaviest first, and an empty list for none. It does not know
// about a self-signed top, so a chain that chain_problem calls "untrusted-self-signed" may appear
// here as "no-issuer".
std::vector<Explained> chain_problems(ChainStatus status) {
  std::vector<Explained> out;
  for (const ProblemEntry& e : PROBLEMS)
    if (kz::has_any(status, e.bit)) out.push_back(e.text);
  return out;
}

// These ids go into the extra_data field of the JSON report, and the help in kzverify.cpp spells
// them out by hand, so a change here needs one there. The switch has no default, which lets a
// compiler warn when an enumerator is added without a case; the return after it covers values
// outside the enum.
const char* extra_data_id(kz::ExtraData where) {
  switch (where) {
    case kz::ExtraData::NONE:
      return "";
    case kz::ExtraData::TABLE_ENTRIES:
      return "entries";
    case kz::ExtraData::AFTER_TABLE:
      return "after-table";
    case kz::ExtraData::AFTER_CONTENT_INFO:
      return "after-content-info";
    case kz::ExtraData::IN_STRUCTURE:
      return "in-structure";
  }
  return "";
}

// The short form of where a stray element was found. stray_words gives the long form for the same
// enumerators, so a new one needs a case in both.
const char* stray_id(kz::StrayElement where) {
  switch (where) {
    case kz::StrayElement::NONE:
      return "";
    case kz::StrayElement::AFTER_SIGNED_DATA:
      return "after-signed-data";
    case kz::StrayElement::AFTER_SIGNER_INFOS:
      return "after-signer-infos";
    case kz::StrayElement::SECOND_SIGNER_INFO:
      return "second-signer-info";
    case kz::StrayElement::IN_SIGNER_IDENTIFIER:
      return "in-signer-identifier";
    case kz::StrayElement::AFTER_INDIRECT_DATA:
      return "after-indirect-data";
    case kz::StrayElement::INDIRECT_DATA_NOT_SEQUENCE:
      return "indirect-data-identifier";
  }
  return "";
}

// Each text is a phrase of place, such as "behind signerInfos in SignedData", not a sentence: the
// caller supplies what was found there.
const char* stray_words(kz::StrayElement where) {
  switch (where) {
    case kz::StrayElement::NONE:
      return "";
    case kz::StrayElement::AFTER_SIGNED_DATA:
      return "behind SignedData in the ContentInfo's [0]";
    case kz::StrayElement::AFTER_SIGNER_INFOS:
      return "behind signerInfos in SignedData";
    case kz::StrayElement::SECOND_SIGNER_INFO:
      return "as a second element of signerInfos";
    case kz::StrayElement::IN_SIGNER_IDENTIFIER:
      return "behind the serial number in the signer's IssuerAndSerialNumber";
    case kz::StrayElement::AFTER_INDIRECT_DATA:
      return "behind SpcIndirectDataContent in the encapsulated content";
    case kz::StrayElement::INDIRECT_DATA_NOT_SEQUENCE:
      return "in place of SpcIndirectDataContent's SEQUENCE identifier";
  }
  return "";
}

// Narrows down which part of the signature was malformed. Unlike stray_words, each text is a full
// clause that can stand alone after a colon.
const char* malformed_words(kz::MalformedPart part) {
  switch (part) {
    case kz::MalformedPart::NONE:
      return "";
    case kz::MalformedPart::SIGNED_DATA:
      return "the SignedData (or a certificate in it) does not parse";
    case kz::MalformedPart::ENCAPSULATED_TYPE:
      return "the signed content is not SpcIndirectDataContent";
    case kz::MalformedPart::INDIRECT_DATA:
      return "SpcIndirectDataContent holds no digest where one belongs";
    case kz::MalformedPart::SIGNED_ATTRIBUTES:
      return "the signer's signed attributes are malformed";
    case kz::MalformedPart::CONTENT_TYPE:
      return "the signed contentType attribute is missing or names other content";
    case kz::MalformedPart::MESSAGE_DIGEST_MISSING:
      return "the signed attributes carry no messageDigest";
  }
  return "";
}

// Duplicates and wrong value counts are worded for contentType, messageDigest and signingTime
// together, because the fault code does not say which of the three it was.
const char* attribute_fault_words(kz::AttributeFault fault) {
  switch (fault) {
    case kz::AttributeFault::NONE:
      return "";
    case kz::AttributeFault::UNREADABLE_TYPE:
      return "an attribute's type is no identifier";
    case kz::AttributeFault::DUPLICATED:
      return "contentType, messageDigest or signingTime appears twice";
    case kz::AttributeFault::NOT_ONE_VALUE:
      return "contentType, messageDigest or signingTime does not hold exactly one value";
    case kz::AttributeFault::DIGEST_NOT_OCTETS:
      return "the messageDigest is no OCTET STRING";
  }
  return "";
}

// The limits 32 and 4 are written into the words, not taken from the verifier's constants, so they
// have to be changed here when those change. The same goes for the numbers in the tables above.
const char* work_bound_words(kz::WorkBound bound) {
  switch (bound) {
    case kz::WorkBound::NONE:
      return "";
    case kz::WorkBound::CERTIFICATES:
      return "the signature carries more than 32 certificates, more than any chain uses";
    case kz::WorkBound::PROOFS:
      return "the signer carries more than the 4 counter-signatures and timestamps one "
             "verification examines";
    case kz::WorkBound::SIGNATURE_CHECKS:
      return "its signature checks would cost more than the budget of one verification";
  }
  return "";
}

// Copies the wording in table order. The list includes "verified", which is a result and not a
// failure.
std::vector<Explained> all_reasons() {
  std::vector<Explained> out;
  for (const ReasonEntry& e : REASONS) out.push_back(e.text);
  return out;
}

// The self-signed case appears once, through its STATUS_UNTRUSTED_ROOT row; UNTRUSTED_TOP stands
// outside the table and adds no second entry.
std::vector<Explained> all_chain_problems() {
  std::vector<Explained> out;
  for (const ProblemEntry& e : PROBLEMS) out.push_back(e.text);
  return out;
}

// The same listing for refused proofs. The empty answer that explain gives for an unlisted value
// is not part of it, so each entry has an id and words to print.
std::vector<Explained> all_proof_refusals() {
  std::vector<Explained> out;
  for (const RefusalEntry& e : REFUSALS) out.push_back(e.text);
  return out;
}

}  // namespace kz_verify
