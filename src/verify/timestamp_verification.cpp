#include "verify/timestamp_verification.h"

#include "asn1/asn1_read.h"
#include "crypto/make_hash.h"
#include "runtime/clock.h"
#include "verify/digest_algorithm.h"
#include "verify/signed_attributes.h"
#include "verify/signer_search.h"
#include "verify/wrapped_content.h"
#include "x509/extended_key_usage.h"
#include "x509/time_value.h"

namespace kz {
namespace {

constexpr char GEN_TIME_PATTERN[] = "yyyyMMddHHmmssZ";
// A counter-signature's messageDigest is MD5 or SHA-1 of the outer signature.
constexpr i32 MD5_DIGEST_SIZE = 16;
constexpr i32 SHA1_DIGEST_SIZE = 20;
// TSTInfo: version, policy, messageImprint, serialNumber, genTime, ...
constexpr i32 TST_INFO_MIN_ELEMENTS = 5;
constexpr i32 TST_MESSAGE_IMPRINT = 2;
constexpr i32 TST_GEN_TIME = 4;

// A proof's time may not lie in the future: nobody can have proved it yet.
[[nodiscard]] bool claims_future(Time claimed) { return claimed > current_unix_time(); }

[[nodiscard]] bool refuse(SignatureVerifier& v, ProofRefusal why) {
  v.report.proof.refusal = why;
  return false;
}

// The authority's chain from `authority` at `at`, through `certificates`,
// into the proof's report. NONE when it is accepted.
// A certificate of that chain on `denied` refuses the proof.
[[nodiscard]] ProofRefusal judge_authority_chain(const CertStore* store,
                                                 const CertificateList* certificates,
                                                 const SharedRef<Certificate>& authority, Time at,
                                                 ChainFlags flags, SignatureGate& gate,
                                                 const DigestTable* denied, ProofReport& proof) {
  SharedRef<ChainContext> context = make_chain_context(store);
  if (!context || !certificates || !set_extra_certificates(*context, *certificates))
    return ProofRefusal::NO_MEMORY;
  context->gate = &gate;
  context->denied_certificates = denied;
  proof.chain_result = verify_chain(*context, flags, at, authority);
  proof.chain_judged = true;
  proof.authority_chain = context->chain;
  proof.authority_anchor = context->anchor;
  proof.authority_chain_status = context->status;
  proof.authority_denied = context->denied;
  if (proof.chain_result == CHAIN_OK) return ProofRefusal::NONE;
  return has_any(context->status, STATUS_DENIED) ? ProofRefusal::DENIED_CERTIFICATE
                                                 : ProofRefusal::AUTHORITY_CHAIN;
}

// The TSTInfo of a token's encapsulated content: [0] { OCTET STRING { TSTInfo } }.
SharedRef<Asn1Node> parse_tst_info(const SignedData& token) {
  SharedRef<Asn1Node> wrapper = parse_asn1(token.encapsulated->content, true);
  if (!wrapper || wrapper->child_count() < 1) return SharedRef<Asn1Node>();
  if (wrapper->child_count() != 1 && !with_tag(wrapper.get(), ASN1_CONTEXT_CONSTRUCTED_0))
    return SharedRef<Asn1Node>();
  const Asn1Node* octets = child_with_tag(*wrapper, 0, ASN1_OCTET_STRING);
  if (!octets) return SharedRef<Asn1Node>();
  return parse_asn1(octets->content, true);
}

// The message imprint must be the digest of this very signature.
[[nodiscard]] bool imprint_matches(const Asn1Node& imprint, const ByteView& encrypted_digest) {
  if (!with_tag(&imprint, ASN1_SEQUENCE, 2)) return false;
  const Asn1Node* algorithm_id = imprint.child(0);
  const Asn1Node* digest = child_with_tag(imprint, 1, ASN1_OCTET_STRING);
  i32 algorithm = HASH_NONE;
  if (algorithm_id->child_count() < 1 ||
      !digest_algorithm_from_oid(algorithm_id->child(0)->content, algorithm) || !digest)
    return false;
  SharedRef<HashContext> hash = make_hash(algorithm);
  ByteView computed;
  return hash && hash_view(*hash, encrypted_digest, computed) &&
         views_equal(computed, digest->content);
}

// genTime: a GeneralizedTime "yyyyMMddHHmmssZ" (fractions and the rest unread).
[[nodiscard]] bool read_gen_time(const Asn1Node& node, Time& out) {
  if (!with_tag(&node, ASN1_GENERALIZED_TIME) || node.content.empty()) return false;
  return parse_pattern(GEN_TIME_PATTERN, node.content.data(), node.content.length(), &out);
}

}  // namespace

bool verify_counter_signature(SignatureVerifier& v, const SharedRef<SignerInfo>& counter_signer,
                              const ByteView& encrypted_digest) {
  ProofReport& proof = v.report.proof;
  proof = ProofReport();
  proof.kind = ProofKind::COUNTER_SIGNATURE;
  const SignerInfo* x = counter_signer.get();
  if (!x || x->version > 1) return refuse(v, ProofRefusal::MALFORMED);

  SignedAttributeValues attributes;
  if (read_signed_attributes(*x, attributes) != AttributeFault::NONE ||
      !value_is_oid(attributes.content_type, OID_PKCS7_DATA) || !attributes.message_digest)
    return refuse(v, ProofRefusal::MALFORMED);
  // The signingTime is the time the proof states: the validation time from
  // here on, and back to none if the proof fails.
  if (attributes.signing_time) {
    if (!parse_time(*attributes.signing_time, &v.validation_time))
      return refuse(v, ProofRefusal::MALFORMED);
    proof.time = v.validation_time;
    if (claims_future(v.validation_time)) return refuse(v, ProofRefusal::FUTURE_TIME);
  }

  // Only MD5 and SHA-1 are read here: a longer messageDigest is no digest
  // this check knows how to make.
  const ByteView& message_digest = attributes.message_digest->content;
  const i32 algorithm = message_digest.length() == MD5_DIGEST_SIZE    ? HASH_MD5
                        : message_digest.length() == SHA1_DIGEST_SIZE ? HASH_SHA1
                                                                      : HASH_NONE;
  if (algorithm == HASH_NONE) return refuse(v, ProofRefusal::DIGEST_LENGTH_UNSUPPORTED);
  SharedRef<HashContext> hash = make_hash(algorithm);
  ByteView outer_digest;
  if (!hash || !hash_view(*hash, encrypted_digest, outer_digest))
    return refuse(v, ProofRefusal::NO_MEMORY);
  if (!views_equal(outer_digest, message_digest)) return refuse(v, ProofRefusal::DIGEST_DIFFERS);

  ByteView attributes_encoding, attributes_digest;
  if (!signed_attributes_encoding(*x, attributes_encoding) ||
      !hash_view(*hash, attributes_encoding, attributes_digest))
    return refuse(v, ProofRefusal::NO_MEMORY);

  i32 signature_algorithm = HASH_NONE;
  (void)digest_algorithm_from_oid(x->digest_algorithm, signature_algorithm);
  const SignerSearch search =
      find_signer(v.gate, v.certificates.get(), *x, attributes_digest, signature_algorithm);
  if (!search.found) return refuse(v, ProofRefusal::BAD_SIGNATURE);
  proof.authority = search.found;
  if (!certificate_allows_purpose(*search.found, OID_KEY_PURPOSE_TIME_STAMPING))
    return refuse(v, ProofRefusal::NO_TIMESTAMPING_USAGE);

  const Time at = v.validation_time != TIME_NONE ? v.validation_time : current_unix_time();
  const ProofRefusal chain =
      judge_authority_chain(v.trust_store, v.certificates.get(), search.found, at, v.flags, v.gate,
                            denied_certificates_of(v.lists), proof);
  if (chain != ProofRefusal::NONE) return refuse(v, chain);
  proof.accepted = true;
  return true;
}

bool verify_timestamp_attribute(SignatureVerifier& v, const Asn1Node& values,
                                const ByteView& encrypted_digest, Time& time) {
  ProofReport& proof = v.report.proof;
  proof = ProofReport();
  proof.kind = ProofKind::TIMESTAMP;
  const Asn1Node* first = values.child(0);
  if (!with_tag(&values, ASN1_SET) || !first) return refuse(v, ProofRefusal::MALFORMED);
  SharedRef<ContentInfo> info = parse_content_info(first->encoding, true);
  if (!info || !oid_equals(info->content_type, OID_PKCS7_SIGNED_DATA))
    return refuse(v, ProofRefusal::MALFORMED);
  SharedRef<SignedData> token = parse_signed_data(info->content);
  if (!token || token->too_many_certificates || !token->encapsulated ||
      !oid_equals(token->encapsulated->content_type, OID_TST_INFO))
    return refuse(v, ProofRefusal::MALFORMED);

  time = 0;
  SharedRef<Asn1Node> tst = parse_tst_info(*token);
  if (!with_tag(tst.get(), ASN1_SEQUENCE, TST_INFO_MIN_ELEMENTS))
    return refuse(v, ProofRefusal::MALFORMED);
  // The version is the INTEGER 1, in one octet.
  const Asn1Node* version = child_with_tag(*tst, 0, ASN1_INTEGER);
  u8 version_octet = 0;
  if (!version || version->content.length() != 1 || !read_integer_octet(version, version_octet) ||
      version_octet != 1)
    return refuse(v, ProofRefusal::MALFORMED);
  if (!imprint_matches(*tst->child(TST_MESSAGE_IMPRINT), encrypted_digest))
    return refuse(v, ProofRefusal::DIGEST_DIFFERS);
  if (!read_gen_time(*tst->child(TST_GEN_TIME), time)) return refuse(v, ProofRefusal::MALFORMED);
  proof.time = time;
  if (claims_future(time)) return refuse(v, ProofRefusal::FUTURE_TIME);

  // The authority's chain is judged when it stamped: a certificate that has
  // expired since still vouches for what it signed while valid.
  const ProofRefusal refused = verify_timestamp_token(*token, v.trust_store, time, v.flags, v.gate,
                                                      denied_certificates_of(v.lists), proof);
  if (refused != ProofRefusal::NONE) return refuse(v, refused);
  proof.accepted = true;
  return true;
}

ProofRefusal verify_timestamp_token(const SignedData& token, const CertStore* store, Time time,
                                    ChainFlags flags, SignatureGate& gate,
                                    const DigestTable* denied, ProofReport& proof) {
  const SignerInfo* signer = token.signer.get();
  if (!signer) return ProofRefusal::MALFORMED;
  i32 algorithm = HASH_NONE;
  if (!digest_algorithm_from_oid(signer->digest_algorithm, algorithm))
    return ProofRefusal::MALFORMED;
  SharedRef<HashContext> hash = make_hash(algorithm);
  if (!hash)
    return algorithm == HASH_MD2 ? ProofRefusal::UNSUPPORTED_DIGEST : ProofRefusal::NO_MEMORY;

  ByteView content;
  if (!token.encapsulated || !locate_wrapped_content(token.encapsulated->content, content))
    return ProofRefusal::MALFORMED;
  ByteView content_digest;
  if (!hash_view(*hash, content, content_digest)) return ProofRefusal::NO_MEMORY;

  ByteView signed_part = content;
  ByteView attributes_encoding;
  if (token.has_signed_attributes) {
    SignedAttributeValues attributes;
    if (read_signed_attributes(*signer, attributes) != AttributeFault::NONE ||
        !attributes.content_type || !attributes.message_digest ||
        !value_is_oid(attributes.content_type, OID_TST_INFO))
      return ProofRefusal::MALFORMED;
    if (!views_equal(attributes.message_digest->content, content_digest))
      return ProofRefusal::DIGEST_DIFFERS;
    if (!signed_attributes_encoding(*signer, attributes_encoding)) return ProofRefusal::NO_MEMORY;
    signed_part = attributes_encoding;
  }
  ByteView signed_digest;
  if (!hash_view(*hash, signed_part, signed_digest)) return ProofRefusal::NO_MEMORY;

  const SignerSearch search =
      find_signer(gate, token.certificates.get(), *signer, signed_digest, hash->algorithm_id());
  if (!search.found) return ProofRefusal::BAD_SIGNATURE;
  proof.authority = search.found;
  if (!certificate_allows_purpose(*search.found, OID_KEY_PURPOSE_TIME_STAMPING))
    return ProofRefusal::NO_TIMESTAMPING_USAGE;
  return judge_authority_chain(store, token.certificates.get(), search.found, time, flags, gate,
                               denied, proof);
}

}  // namespace kz
