#include "verify/signature_verifier.h"

#include "asn1/asn1_read.h"
#include "bridge/host_files.h"
#include "bridge/host_time.h"
#include "bridge/kernel_routines.h"
#include "crypto/make_hash.h"
#include "runtime/byte_order.h"
#include "runtime/clock.h"
#include "verify/digest_algorithm.h"
#include "verify/signed_attributes.h"
#include "verify/signer_search.h"
#include "verify/timestamp_verification.h"
#include "x509/extended_key_usage.h"

namespace kz {
namespace {

// Zero bytes fewer than this after the ContentInfo inside the signature entry
// are alignment; anything else there is data nobody signed.
constexpr i32 ENTRY_ALIGNMENT = 8;

// Clears the verifier's reader on every way out of verify_signed_data.
class ReaderScope {
 public:
  ReaderScope(SignatureVerifier& v, ImageReader* reader) : v_(v) { v_.reader = reader; }
  ~ReaderScope() { v_.reader = nullptr; }
  ReaderScope(const ReaderScope&) = delete;
  ReaderScope& operator=(const ReaderScope&) = delete;

 private:
  SignatureVerifier& v_;
};

// A refusal of the run: the status the rules give it, and why.
[[nodiscard]] bool refuse(SignatureVerifier& v, VerifyStatus status, Reason why) {
  v.status = status;
  v.report.reason = why;
  return false;
}
// A refusal that leaves the status as it was (the final rules classify it).
[[nodiscard]] bool stop(SignatureVerifier& v, Reason why) {
  v.report.reason = why;
  return false;
}
[[nodiscard]] bool malformed(SignatureVerifier& v, MalformedPart part) {
  v.report.malformed = part;
  return stop(v, Reason::MALFORMED_SIGNATURE);
}

// Why the PE reader's code keeps a file from being read as signed.
Reason reason_of(PeCode code) {
  if (code == PE_NO_SIGNATURE) return Reason::NOT_SIGNED;
  if (code == PE_BAD_FORMAT) return Reason::NOT_PE;
  if (code == PE_OUT_OF_RANGE || code == PE_READ_FAILED) return Reason::TRUNCATED;
  if (code == PE_SEEK_FAILED || code == PE_NO_READER) return Reason::UNREADABLE;
  if (code == PE_NO_MEMORY) return Reason::NO_MEMORY;
  return Reason::MALFORMED_TABLE;  // misaligned, too large, a size without an offset
}

// The headers are parsed once per run; a failure's code is kept for the report.
[[nodiscard]] PeCode headers_checked(SignatureVerifier& v) {
  if (v.headers_ok) return PE_OK;
  const PeCode code = v.image_info.parse_headers(v.reader);
  v.report.image_magic = v.image_info.magic;
  v.report.image_machine = v.image_info.machine;
  if (code == PE_OK) v.headers_ok = &v.image_info;
  return code;
}

[[nodiscard]] bool load_signature_blob(SignatureVerifier& v) {
  PeCode code = headers_checked(v);
  if (code == PE_OK) code = v.image_info.read_signature_blob(v.reader, v.signature_blob);
  if (code == PE_OK) return true;
  v.report.pe_code = code;
  return refuse(v, VERIFY_NOT_SIGNED, reason_of(code));
}

// Bytes behind the ContentInfo inside the entry: up to 7 zero bytes pad the
// entry to its alignment; anything else is unsigned data carried along.
[[nodiscard]] bool only_alignment_follows(const ByteView& blob, const ContentInfo& info) {
  const i32 behind = blob.length() - info.element.length();
  if (behind < 0 || behind >= ENTRY_ALIGNMENT) return false;
  for (i32 i = info.element.length(); i < blob.length(); ++i)
    if (blob.data()[i] != 0) return false;
  return true;
}

void note_stray(SignatureVerifier& v, StrayElement where) {
  if (v.report.stray == StrayElement::NONE) v.report.stray = where;
}

// The digest OCTET STRING of SpcIndirectDataContent { data, DigestInfo { algorithm, digest } }.
// The content digest covers SpcIndirectDataContent's content octets only, so
// its identifier and anything behind it in the wrapper are nobody's.
[[nodiscard]] bool extract_expected_digest(SignatureVerifier& v, const Asn1Node& wrapper) {
  const Asn1Node* indirect = wrapper.child(0);
  if (!indirect || indirect->child_count() < 2) return malformed(v, MalformedPart::INDIRECT_DATA);
  if (!with_tag(indirect, ASN1_SEQUENCE)) note_stray(v, StrayElement::INDIRECT_DATA_NOT_SEQUENCE);
  if (wrapper.child_count() > 1) note_stray(v, StrayElement::AFTER_INDIRECT_DATA);
  const Asn1Node* digest_info = indirect->child(1);
  if (digest_info->child_count() < 2) return malformed(v, MalformedPart::INDIRECT_DATA);
  if (!copy_node(v.expected_digest, *digest_info->child(1))) return stop(v, Reason::NO_MEMORY);
  return true;
}

// The digest `hash` holds, copied into out.
[[nodiscard]] bool take_digest(HashContext& hash, ByteView& out) {
  const i32 size = hash.digest_size();
  return size > 0 && out.set_bytes(hash.digest(), size);
}

// contentType and messageDigest of the signer: false, with the reason kept,
// when they are malformed, missing or of another content.
[[nodiscard]] bool read_signer_attributes(SignatureVerifier& v, const SignerInfo& signer,
                                          SignedAttributeValues& values) {
  v.report.attribute_fault = read_signed_attributes(signer, values);
  if (v.report.attribute_fault != AttributeFault::NONE)
    return malformed(v, MalformedPart::SIGNED_ATTRIBUTES);
  // The signed content type is SpcIndirectDataContent (or a trust list).
  if (!value_is_oid(values.content_type, OID_SPC_INDIRECT_DATA) &&
      !value_is_oid(values.content_type, OID_CERT_TRUST_LIST))
    return malformed(v, MalformedPart::CONTENT_TYPE);
  if (!values.message_digest) return malformed(v, MalformedPart::MESSAGE_DIGEST_MISSING);
  return true;
}

// The outcome of the unsigned attributes: `ts` as the final status when the
// signer's chain is accepted but no proof was.
[[nodiscard]] bool walk_unsigned_attributes(SignatureVerifier& v, const SignerInfo& signer,
                                            VerifyStatus& ts) {
  // Attributes that are no proof leave the signature judged at the current
  // time, as a signer without unsigned attributes is.
  ts = VERIFY_OK;
  i32 proofs = 0;
  for (const Asn1Node& u : signer.unsigned_attributes) {
    ByteView type;
    if (!read_attribute_type(u, type))
      return refuse(v, VERIFY_BAD_UNSIGNED_ATTRIBUTE, Reason::BAD_UNSIGNED_ATTRIBUTE);
    if (oid_equals(type, OID_NESTED_SIGNATURE)) ++v.report.nested_signatures;
    const bool counter = oid_equals(type, OID_COUNTER_SIGNATURE);
    const bool timestamp = oid_equals(type, OID_RFC3161_TIMESTAMP);
    if (!counter && !timestamp) continue;  // nested signatures and the rest
    if (u.child_count() != 2)
      return refuse(v, VERIFY_BAD_UNSIGNED_ATTRIBUTE, Reason::BAD_UNSIGNED_ATTRIBUTE);
    // Each proof costs a search of the certificate bag and a chain: their
    // number is bounded, not left to whoever adds unsigned attributes.
    if (++proofs > MAX_PROOFS) {
      v.report.work = WorkBound::PROOFS;
      return refuse(v, VERIFY_WORK_LIMIT, Reason::WORK_LIMIT);
    }
    Time proven = TIME_NONE;
    bool accepted;
    if (counter) {
      SharedRef<SignerInfo> counter_signer = parse_signer_info(*u.child(1));
      accepted = verify_counter_signature(v, counter_signer, signer.encrypted_digest);
    } else {
      accepted = verify_timestamp_attribute(v, *u.child(1), signer.encrypted_digest, proven);
    }
    v.timestamp_accepted = accepted;
    if (!accepted) {
      v.status = VERIFY_TIMESTAMP_FAILED;
      ts = VERIFY_TIMESTAMP_FAILED;
      v.validation_time = TIME_NONE;
    } else if (timestamp) {
      v.validation_time = proven;
      ts = VERIFY_OK;
    } else {
      ts = VERIFY_OK;
    }
  }
  // Without any proof the time is the current one, proven by nobody.
  if (proofs == 0) v.timestamp_accepted = 1;
  return true;
}

// The first subject rule of the policy's table that `subject` does not meet.
i32 first_unmet_rule(const PolicyTable& table, const Asn1Node* subject) {
  for (u32 i = 0; i < table.count; ++i) {
    const PolicyTable one = {1, table.entries + i};
    if (!subject_meets_policy(one, subject)) return static_cast<i32>(i);
  }
  return -1;
}

// The signer's certificate among the signature's own, by issuer and serial
// number, its signature over the attributes, the publisher policy on it, and
// its chain at `at`. Returns whether the policy was met.
[[nodiscard]] bool find_signer_certificate(SignatureVerifier& v, const SignerInfo& signer,
                                           const ByteView& digest, i32 algorithm, Time at) {
  const SignerSearch search = find_signer(v.gate, v.certificates.get(), signer, digest, algorithm);
  v.report.signer_answer = search.answer;
  // The certificate the search ended at (the one that verified, else the last
  // it came to) is the one the policy judges.
  bool policy_met = false;
  if (v.policy && search.reached) {
    policy_met = evaluate_publisher_policy(v, *search.reached);
    if (!policy_met && v.policy->table)
      v.report.publisher_rule = first_unmet_rule(*v.policy->table, &search.reached->subject);
  }
  v.signer_certificate = search.tried;
  if (!search.found) {
    if (search.answer == SignatureAnswer::NO_MEMORY) (void)stop(v, Reason::NO_MEMORY);
    return policy_met;
  }
  clear_chain(v.chain_context);
  v.chain_context.denied_certificates = denied_certificates_of(v.lists);
  const ChainResult result = set_extra_certificates(v.chain_context, *v.certificates)
                                 ? verify_chain(v.chain_context, v.flags, at, search.found)
                                 : CHAIN_NO_MEMORY;
  v.report.signer_chain_judged = true;
  v.report.signer_chain = result;
  v.chain_accepted = result == CHAIN_OK;
  // The chain's result is no verification status: an accepted chain lets the
  // run succeed, any other leaves it to the final rules.
  v.status = v.chain_accepted ? VERIFY_OK : VERIFY_NOT_TRUSTED;
  return policy_met;
}

// With publisher keys pinned, the accepted chain must hold one of them; a
// miss is the publisher's refusal. Only ever turns a success into a refusal.
[[nodiscard]] bool signer_key_pinned(SignatureVerifier& v) {
  if (!pins_keys(v.lists)) return true;
  switch (chain_holds_pinned_key(v.lists->publisher_keys, v.chain_context)) {
    case PinAnswer::PINNED:
      return true;
    case PinAnswer::NOT_PINNED:
      v.report.key_not_pinned = true;
      return refuse(v, VERIFY_PUBLISHER_MISMATCH, Reason::KEY_NOT_PINNED);
    case PinAnswer::NO_MEMORY:
      break;
  }
  return refuse(v, VERIFY_NO_MEMORY, Reason::NO_MEMORY);
}

}  // namespace

SignatureVerifier::SignatureVerifier(const CertStore* store)
    : trust_store(store), chain_context(store) {
  chain_context.gate = &gate;
  // A signer restricted to other purposes may not sign modules.
  chain_context.leaf_purpose = &OID_KEY_PURPOSE_CODE_SIGNING;
}

bool evaluate_publisher_policy(SignatureVerifier& v, const Certificate& certificate) {
  if (!v.policy || !v.policy->table) {
    v.status = VERIFY_BAD_ARGUMENT;
    return false;
  }
  return v.policy->kind == POLICY_EVERY_ATTRIBUTE &&
         subject_meets_policy(*v.policy->table, &certificate.subject);
}

bool verify_signed_data(SignatureVerifier& v, ImageReader* reader) {
  if (!reader) return refuse(v, VERIFY_BAD_ARGUMENT, Reason::BAD_ARGUMENT);
  i64 position = -1;
  if (!reader->handle() || !active_host() ||
      !host_seek_file(reader->handle(), 0, SEEK_FROM_START, position) || position == -1)
    return refuse(v, VERIFY_UNREADABLE, Reason::UNREADABLE);
  ReaderScope scope(v, reader);

  if (!load_signature_blob(v)) return false;
  SharedRef<ContentInfo> info = parse_content_info(v.signature_blob, false);
  if (!info || !oid_equals(info->content_type, OID_PKCS7_SIGNED_DATA))
    return refuse(v, VERIFY_NOT_SIGNED_DATA, Reason::NOT_SIGNED_DATA);
  if (!only_alignment_follows(v.signature_blob, *info)) {
    v.image_info.extra_data = 1;
    v.report.extra_data = ExtraData::AFTER_CONTENT_INFO;
  }

  SharedRef<SignedData> data = parse_signed_data(info->content);
  if (!data) return malformed(v, MalformedPart::SIGNED_DATA);
  if (!data->encapsulated || !oid_equals(data->encapsulated->content_type, OID_SPC_INDIRECT_DATA))
    return malformed(v, MalformedPart::ENCAPSULATED_TYPE);
  v.signed_data = data;
  v.certificates = data->certificates;
  note_stray(v, data->stray);
  if (data->signer) note_stray(v, data->signer->stray);
  if (data->too_many_certificates) {
    v.report.work = WorkBound::CERTIFICATES;
    return refuse(v, VERIFY_WORK_LIMIT, Reason::WORK_LIMIT);
  }

  SharedRef<Asn1Node> wrapper = parse_asn1(data->encapsulated->content, true);
  if (!wrapper) return malformed(v, MalformedPart::INDIRECT_DATA);
  if (!extract_expected_digest(v, *wrapper)) return false;

  // One hash serves the image, the content and the attributes, chosen by the
  // length of the digest that was signed.
  const i32 algorithm = digest_algorithm_from_length(v.expected_digest.content.length());
  if (algorithm == HASH_NONE) {
    v.report.signed_digest_length = v.expected_digest.content.length();
    return refuse(v, VERIFY_UNSUPPORTED_DIGEST, Reason::UNSUPPORTED_DIGEST);
  }
  SharedRef<HashContext> hash = make_hash(algorithm);
  if (!hash) return refuse(v, VERIFY_NO_MEMORY, Reason::NO_MEMORY);
  PeCode code = headers_checked(v);
  if (code == PE_OK)
    code = v.image_info.compute_image_digest(reader, hash.get(), v.report.image_digest);
  if (code != PE_OK) {
    v.report.pe_code = code;
    return stop(v, reason_of(code));
  }
  v.reader = nullptr;
  // A denied image is refused before anything of its signature is checked.
  if (module_denied(v.lists, algorithm, v.report.image_digest.data(),
                    v.report.image_digest.length())) {
    v.report.module_denied = true;
    return refuse(v, VERIFY_NOT_TRUSTED, Reason::DENIED_MODULE);
  }
  if (!views_equal(v.report.image_digest, v.expected_digest.content))
    return refuse(v, VERIFY_DIGEST_MISMATCH, Reason::DIGEST_MISMATCH);

  // The content digest covers SpcIndirectDataContent's content octets.
  Asn1Node& indirect = *wrapper->child(0);
  if (indirect.content.empty()) (void)get_encoding(indirect);
  ByteView content_digest;
  hash->init();
  hash->finish(indirect.content.data(), 0, indirect.content.size());
  if (!take_digest(*hash, content_digest)) return refuse(v, VERIFY_NO_MEMORY, Reason::NO_MEMORY);
  return verify_signer_info(v, *data, content_digest, *hash) && v.status == VERIFY_OK;
}

bool verify_signer_info(SignatureVerifier& v, const SignedData& data,
                        const ByteView& content_digest, HashContext& hash) {
  const SignerInfo* signer = data.signer.get();
  if (!signer) return refuse(v, VERIFY_NO_SIGNER_INFO, Reason::NO_SIGNER_INFO);
  SignedAttributeValues values;
  if (!read_signer_attributes(v, *signer, values)) return false;
  if (!views_equal(values.message_digest->content, content_digest)) {
    v.report.content_digest_differs = true;
    return refuse(v, VERIFY_DIGEST_MISMATCH, Reason::DIGEST_MISMATCH);
  }

  // The signature covers the digest of the attributes as a SET OF.
  ByteView attributes;
  ByteView attributes_digest;
  hash.init();
  if (!signed_attributes_encoding(*signer, attributes) || attributes.empty())
    return refuse(v, VERIFY_NO_MEMORY, Reason::NO_MEMORY);
  hash.finish(attributes.data(), 0, attributes.size());
  if (!take_digest(hash, attributes_digest)) return refuse(v, VERIFY_NO_MEMORY, Reason::NO_MEMORY);
  if (signer->encrypted_digest.empty())
    return refuse(v, VERIFY_NO_SIGNER_INFO, Reason::NO_SIGNER_INFO);

  VerifyStatus ts = VERIFY_OK;
  if (signer->unsigned_attributes.count() > 0 && has_any(v.flags, FLAG_STRICT_TIME)) {
    if (!walk_unsigned_attributes(v, *signer, ts)) return false;
  } else {
    v.timestamp_accepted = 1;
  }

  const Time at = v.validation_time != TIME_NONE ? v.validation_time : current_unix_time();
  const bool policy_met =
      find_signer_certificate(v, *signer, attributes_digest, hash.algorithm_id(), at);
  if (v.policy && !policy_met) v.status = VERIFY_PUBLISHER_MISMATCH;
  if (v.chain_accepted && v.status == VERIFY_OK && !signer_key_pinned(v)) return false;

  if (!v.chain_accepted) return false;
  if (v.timestamp_accepted) return true;
  // A missing proof must not undo a refusal already recorded (the publisher's
  // in particular): only an otherwise clean run takes the proof's status.
  if (v.status == VERIFY_OK) v.status = ts;
  return false;
}

}  // namespace kz
