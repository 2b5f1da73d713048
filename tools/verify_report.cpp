#include "tools/verify_report.h"

#include "asn1/oid_text.h"
#include "crypto/sha_instructions.h"
#include "host/simulator.h"
#include "pe/pe_layout.h"
#include "runtime/clock.h"
#include "tools/reasons.h"
#include "tools/trust_list_file.h"
#include "verify/digest_algorithm.h"
#include "verify/signed_attributes.h"

namespace kz_verify {
namespace {

const char* result_name(kz::VerifyStatus r) {
  struct Name {
    kz::VerifyStatus status;
    const char* name;
  };
  static const Name kNames[] = {
      {kz::VERIFY_OK, "VERIFY_OK"},
      {kz::VERIFY_NOT_SIGNED, "VERIFY_NOT_SIGNED"},
      {kz::VERIFY_DIGEST_MISMATCH, "VERIFY_DIGEST_MISMATCH"},
      {kz::VERIFY_TIME_OUTSIDE_VALIDITY, "VERIFY_TIME_OUTSIDE_VALIDITY"},
      {kz::VERIFY_NOT_TRUSTED, "VERIFY_NOT_TRUSTED"},
      {kz::VERIFY_NO_SIGNER_CERT, "VERIFY_NO_SIGNER_CERT"},
      {kz::VERIFY_CERT_NOT_VALID_NOW, "VERIFY_CERT_NOT_VALID_NOW"},
      {kz::VERIFY_NOT_SIGNED_DATA, "VERIFY_NOT_SIGNED_DATA"},
      {kz::VERIFY_UNREADABLE, "VERIFY_UNREADABLE"},
      {kz::VERIFY_TIMESTAMP_FAILED, "VERIFY_TIMESTAMP_FAILED"},
      {kz::VERIFY_PUBLISHER_MISMATCH, "VERIFY_PUBLISHER_MISMATCH"},
      {kz::VERIFY_NO_SIGNER_INFO, "VERIFY_NO_SIGNER_INFO"},
      {kz::VERIFY_BAD_ARGUMENT, "VERIFY_BAD_ARGUMENT"},
      {kz::VERIFY_BAD_UNSIGNED_ATTRIBUTE, "VERIFY_BAD_UNSIGNED_ATTRIBUTE"},
      {kz::VERIFY_EXTRA_DATA, "VERIFY_EXTRA_DATA"},
      {kz::VERIFY_WORK_LIMIT, "VERIFY_WORK_LIMIT"},
  };
  for (const Name& n : kNames)
    if (n.status == r) return n.name;
  return "?";
}

const char* algorithm_name(int algorithm) {
  switch (algorithm) {
    case kz::HASH_MD2:
      return "MD2";
    case kz::HASH_MD5:
      return "MD5";
    case kz::HASH_SHA1:
      return "SHA-1";
    case kz::HASH_SHA224:
      return "SHA-224";
    case kz::HASH_SHA256:
      return "SHA-256";
    case kz::HASH_SHA384:
      return "SHA-384";
    case kz::HASH_SHA512:
      return "SHA-512";
    default:
      return "";
  }
}

// The certificates a chain context shows, from the first up: its chain, then
// the self-signed certificate the walk ended at, or the anchor above it.
std::vector<kz::SharedRef<kz::Certificate>> shown_chain(
    const kz::CertificateList* chain, const kz::SharedRef<kz::Certificate>& top,
    const kz::SharedRef<kz::Certificate>& anchor, const kz::SharedRef<kz::Certificate>& first) {
  std::vector<kz::SharedRef<kz::Certificate>> out;
  auto add = [&out](const kz::SharedRef<kz::Certificate>& c) {
    if (!c) return;
    for (const auto& held : out)
      if (held.get() == c.get()) return;
    out.push_back(c);
  };
  add(first);
  if (chain)
    for (kz::i32 i = 0; i < chain->count(); ++i) add(chain->at(i));
  add(top);
  add(anchor);
  return out;
}

ChainReport chain_report(const std::vector<kz::SharedRef<kz::Certificate>>& shown,
                         kz::ChainStatus status, bool accepted,
                         const kz::SharedRef<kz::Certificate>& top,
                         const kz::SharedRef<kz::Certificate>& anchor,
                         const kz::SharedRef<kz::Certificate>& out_of_time,
                         const kz::SharedRef<kz::Certificate>& denied) {
  ChainReport r;
  for (const auto& c : shown) r.certificates.push_back(certificate_info(*c));
  if (anchor) r.anchor = name_text(anchor->subject);
  for (const Explained& e : chain_problems(status)) r.all_problems.push_back(e.words);
  if (accepted) return r;
  const bool untrusted_top = top && top.get() != anchor.get();
  const Explained problem = chain_problem(status, untrusted_top);
  r.problem = problem.id;
  r.problem_words = problem.words;
  if (r.problem == "no-issuer" && !shown.empty())
    r.missing_issuer = name_text(shown.back()->issuer);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (out_of_time && shown[i].get() == out_of_time.get()) r.outside = static_cast<int>(i);
    if (denied && shown[i].get() == denied.get()) r.denied = static_cast<int>(i);
  }
  return r;
}

std::string denied_certificate_entry(const kz::SharedRef<kz::Certificate>& denied) {
  return denied ? "cert " + sha256_hex(denied->encoding) : "";
}

// The SHA-256 of each key of the signer's chain as built, what a pin names.
std::string chain_keys(const kz::ChainContext& c) {
  std::string out;
  auto add = [&out](const kz::Certificate* k) {
    if (!k) return;
    const std::string key = sha256_hex(k->public_key_info);
    if (out.find(key) == std::string::npos) out += (out.empty() ? "" : ", ") + key;
  };
  for (kz::i32 i = 0; c.chain && i < c.chain->count(); ++i) add(c.chain->at(i).get());
  add(c.anchor.get());
  return out;
}

// The values of one attribute type in a name, quoted, in order.
std::string values_of(const kz::Asn1Node& name, const std::string& type) {
  std::string out;
  for (const std::string& value : attribute_values(name, type))
    out += (out.empty() ? "\"" : ", then \"") + value + "\"";
  return out.empty() ? "none" : out;
}

std::string detail_of(const kz::SignatureVerifier& v, const Policy* policy, const Report& r) {
  const kz::VerificationReport& k = v.report;
  switch (k.reason) {
    case kz::Reason::EXTRA_DATA:
      if (k.extra_data == kz::ExtraData::TABLE_ENTRIES)
        return "the certificate table holds more than the one signature entry";
      if (k.extra_data == kz::ExtraData::AFTER_TABLE) return "data follows the certificate table";
      if (k.extra_data == kz::ExtraData::AFTER_CONTENT_INFO)
        return "bytes other than up to 7 zero bytes of padding follow the signature inside its "
               "entry";
      return std::string("an element no signer writes stands ") + stray_words(k.stray);
    case kz::Reason::MALFORMED_SIGNATURE:
      if (k.malformed == kz::MalformedPart::SIGNED_ATTRIBUTES)
        return std::string(malformed_words(k.malformed)) + ": " +
               attribute_fault_words(k.attribute_fault);
      return malformed_words(k.malformed);
    case kz::Reason::MALFORMED_TABLE:
      if (k.pe_code == kz::PE_MISALIGNED_TABLE)
        return "the certificate table does not start on an 8-byte boundary";
      if (k.pe_code == kz::PE_SIGNATURE_TOO_LARGE)
        return "the certificate table or its signature entry is larger than 1 MiB, or empty";
      return "the certificate table's place and size do not agree";
    case kz::Reason::UNSUPPORTED_DIGEST:
      return "the signed image digest is " + std::to_string(k.signed_digest_length) +
             " bytes long; MD5, SHA-1 and SHA-2 give 16, 20, 28, 32, 48 or 64";
    case kz::Reason::DIGEST_MISMATCH:
      return k.content_digest_differs
                 ? "the signed attributes' messageDigest differs from the digest of the signed "
                   "content"
                 : "the file's image digest differs from the one that was signed";
    case kz::Reason::BAD_SIGNATURE:
      return k.signer_answer == kz::SignatureAnswer::WEAK_KEY
                 ? "the signer certificate's key is shorter than 1024 bits"
                 : "the signature value does not verify with the signer certificate's key";
    case kz::Reason::UNTRUSTED_CHAIN: {
      std::string out =
          r.chain.problem_words.empty() ? "the chain was not accepted" : r.chain.problem_words;
      if (!r.chain.missing_issuer.empty()) out += " (wanted: " + r.chain.missing_issuer + ")";
      if (r.chain.outside >= 0)
        out += " (" + r.chain.certificates[static_cast<std::size_t>(r.chain.outside)].subject +
               ", valid " +
               rfc3339(r.chain.certificates[static_cast<std::size_t>(r.chain.outside)].not_before) +
               " to " +
               rfc3339(r.chain.certificates[static_cast<std::size_t>(r.chain.outside)].not_after) +
               ")";
      return out;
    }
    case kz::Reason::PUBLISHER_MISMATCH: {
      if (!policy || !v.signer_certificate || k.publisher_rule < 0)
        return "the signer certificate's subject does not meet the publisher rule";
      const kz::NameRule& rule = policy->rule(k.publisher_rule);
      return "the subject's " + sim::narrow(rule.attribute) + " must be \"" +
             sim::narrow(rule.value) + "\"; the certificate's last one counts and it holds " +
             values_of(v.signer_certificate->subject, sim::narrow(rule.attribute));
    }
    case kz::Reason::PROOF_REFUSED:
      return "the " +
             std::string(r.proof.kind == "rfc3161" ? "RFC 3161 timestamp" : "counter-signature") +
             " was refused: " + r.proof.refused_words +
             (r.proof.denied_entry.empty() ? "" : " (deny list: " + r.proof.denied_entry + ")");
    case kz::Reason::DENIED_MODULE:
      return "the image digest is on the deny list: " + r.denied_entry;
    case kz::Reason::DENIED_CERTIFICATE:
      return "a certificate of the signer's chain is on the deny list: " + r.denied_entry +
             (r.chain.denied >= 0
                  ? " (" + r.chain.certificates[static_cast<std::size_t>(r.chain.denied)].subject +
                        ")"
                  : "");
    case kz::Reason::KEY_NOT_PINNED:
      return "none of the " + std::to_string(r.key_pins) +
             " pinned publisher keys is a key of the signer's chain (its keys' SHA-256: " +
             chain_keys(v.chain_context) + ")";
    case kz::Reason::WORK_LIMIT:
      return work_bound_words(k.work);
    case kz::Reason::NOT_VALID_NOW:
      if (r.signer)
        return "the signer certificate is valid from " + rfc3339(r.signer->not_before) + " to " +
               rfc3339(r.signer->not_after) + "; now is " + rfc3339(r.judged_at);
      return explain(k.reason).words;
    case kz::Reason::OUTSIDE_VALIDITY:
      if (r.signer)
        return "the proven time " + rfc3339(r.judged_at) + " is outside " +
               rfc3339(r.signer->not_before) + " to " + rfc3339(r.signer->not_after);
      return explain(k.reason).words;
    case kz::Reason::VERIFIED:
      return r.policy_checked
                 ? "signature, chain, time and publisher are all sound"
                 : "signature, chain and time are sound (the publisher was not checked)";
    default:
      return explain(k.reason).words;
  }
}

// The nested signatures among the signer's unsigned attributes: who signed
// each and with which digest, read for the report only.
std::vector<NestedInfo> nested_signatures(const kz::SignatureVerifier& v) {
  std::vector<NestedInfo> out;
  if (!v.signed_data || !v.signed_data->signer) return out;
  for (const kz::Asn1Node& attribute : v.signed_data->signer->unsigned_attributes) {
    kz::ByteView type;
    if (!kz::read_attribute_type(attribute, type) ||
        !kz::oid_equals(type, kz::OID_NESTED_SIGNATURE))
      continue;
    NestedInfo nested;
    const kz::Asn1Node* values = attribute.child(1);
    const kz::Asn1Node* first = values ? values->child(0) : nullptr;
    kz::SharedRef<kz::ContentInfo> info =
        first ? kz::parse_content_info(first->encoding, true) : kz::SharedRef<kz::ContentInfo>();
    kz::SharedRef<kz::SignedData> data =
        info ? kz::parse_signed_data(info->content) : kz::SharedRef<kz::SignedData>();
    if (data && data->signer) {
      kz::i32 algorithm = kz::HASH_NONE;
      (void)kz::digest_algorithm_from_oid(data->signer->digest_algorithm, algorithm);
      nested.digest_algorithm = algorithm_name(algorithm);
      if (nested.digest_algorithm.empty())
        nested.digest_algorithm = oid_text(data->signer->digest_algorithm);
      for (kz::i32 i = 0; data->certificates && i < data->certificates->count(); ++i) {
        kz::SharedRef<kz::Certificate> c = data->certificates->at(i);
        if (kz::names_certificate(*data->signer, *c)) nested.signer = name_text(c->subject);
      }
    }
    out.push_back(nested);
  }
  return out;
}

}  // namespace

Policy::Policy(const std::string& name_utf8, const std::string& country)
    : name_(sim::widen(name_utf8)), country_(sim::widen(country)) {
  link();
}

Policy& Policy::operator=(Policy&& other) {
  name_ = std::move(other.name_);
  country_ = std::move(other.country_);
  link();
  return *this;
}

void Policy::link() {
  rules_[0] = {u"CN", name_.c_str()};
  rules_[1] = {u"O", name_.c_str()};
  rules_[2] = {u"C", country_.c_str()};
  table_ = {3, rules_};
  policy_ = {kz::POLICY_EVERY_ATTRIBUTE, &table_};
}

void describe(const kz::SignatureVerifier& v, const Policy* policy, Report& r) {
  const kz::VerificationReport& k = v.report;
  r.result = kz::status_number(v.status);
  r.result_name = result_name(v.status);
  const Explained reason = explain(k.reason);
  r.reason = reason.id;
  r.reason_words = reason.words;
  if (k.reason == kz::Reason::EXTRA_DATA) {
    r.extra_data = extra_data_id(k.extra_data);
    r.extra_data_where = stray_id(k.stray);
  }
  r.digest_algorithm =
      algorithm_name(kz::digest_algorithm_from_length(v.expected_digest.content.length()));
  r.file_digest = hex(k.image_digest);
  r.signed_digest = hex(v.expected_digest.content);
  if (v.signer_certificate) r.signer = certificate_info(*v.signer_certificate);
  if (k.signer_chain_judged) {
    const kz::ChainContext& c = v.chain_context;
    r.chain =
        chain_report(shown_chain(c.chain.get(), c.top, c.anchor, v.signer_certificate), c.status,
                     k.signer_chain == kz::CHAIN_OK, c.top, c.anchor, c.out_of_time, c.denied);
    r.denied_entry = denied_certificate_entry(c.denied);
  }
  if (k.module_denied) {
    const char* name =
        module_algorithm_name(kz::digest_algorithm_from_length(k.image_digest.length()));
    r.denied_entry = std::string("module ") + (name ? name : "?") + " " + hex(k.image_digest);
  }
  if (v.lists) r.key_pins = v.lists->publisher_keys.count;

  const kz::ProofReport& p = k.proof;
  r.proof.kind = p.kind == kz::ProofKind::COUNTER_SIGNATURE ? "counter-signature"
                 : p.kind == kz::ProofKind::TIMESTAMP       ? "rfc3161"
                                                            : "";
  r.proof.accepted = p.accepted;
  r.proof.time = p.time;
  if (p.authority) r.proof.authority = certificate_info(*p.authority);
  if (p.chain_judged)
    r.proof.authority_chain = chain_report(
        shown_chain(p.authority_chain.get(), kz::SharedRef<kz::Certificate>(), p.authority_anchor,
                    p.authority),
        p.authority_chain_status, p.chain_result == kz::CHAIN_OK, kz::SharedRef<kz::Certificate>(),
        p.authority_anchor, kz::SharedRef<kz::Certificate>(), p.authority_denied);
  r.proof.denied_entry = denied_certificate_entry(p.authority_denied);
  if (!p.accepted && p.kind != kz::ProofKind::NONE) {
    const Explained refused = explain(p.refusal);
    r.proof.refused = refused.id;
    r.proof.refused_words = refused.words;
  }
  r.nested = nested_signatures(v);

  if (k.image_magic == kz::PE32_MAGIC || k.image_magic == kz::PE32_PLUS_MAGIC) {
    r.image.format = k.image_magic == kz::PE32_MAGIC ? "PE32" : "PE32+";
    r.image.machine = k.image_machine;
    r.image.loadable = k.image_magic == kz::PE32_MAGIC && k.image_machine == kz::MACHINE_I386;
  }
  r.judged_at_proven = v.validation_time != kz::TIME_NONE;
  r.judged_at = r.judged_at_proven ? v.validation_time : kz::current_unix_time();
  r.detail = detail_of(v, policy, r);
}

ShaPieces sha_pieces_now() {
  return {kz::sha_path_pieces(kz::ShaPath::SHA1), kz::sha_path_pieces(kz::ShaPath::SHA256)};
}

std::string describe_sha_paths(const ShaPieces& before) {
  const ShaPieces now = sha_pieces_now();
  auto one = [](const char* name, kz::ShaPath path, kz::u32 pieces) {
    std::string text = std::string(name) + " ";
    switch (kz::sha_path_state(path)) {
      case kz::ShaPathState::ABSENT:
        return text + "scalar (no SHA instructions installed)";
      case kz::ShaPathState::UNTESTED:
        return text + "scalar (the SHA instructions were not used)";
      case kz::ShaPathState::FAILED:
        return text + "scalar (the SHA instructions failed their known-answer test and are off)";
      case kz::ShaPathState::READY:
        break;
    }
    return text + "SHA instructions (known-answer test passed), " + std::to_string(pieces) +
           " pieces";
  };
  return one("SHA-1", kz::ShaPath::SHA1, now.sha1 - before.sha1) + "; " +
         one("SHA-256", kz::ShaPath::SHA256, now.sha256 - before.sha256);
}

}  // namespace kz_verify
