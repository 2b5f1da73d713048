#pragma once
// What kzverify says about one file: read off the verifier's own report after
// a run (each reason was written where the verifier decided it), in words a
// release engineer understands, as text or as one JSON object.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tools/certificate_text.h"
#include "verify/signature_verifier.h"

namespace kz_verify {

// A publisher rule given on the command line: CN and O the name, C the country.
class Policy {
 public:
  Policy() = default;
  Policy(const std::string& name_utf8, const std::string& country);
  Policy(const Policy&) = delete;
  Policy& operator=(const Policy&) = delete;
  Policy& operator=(Policy&& other);
  const kz::PublisherPolicy* get() const { return &policy_; }
  const kz::NameRule& rule(int i) const { return rules_[i]; }

 private:
  void link();
  std::u16string name_, country_;
  kz::NameRule rules_[3] = {};
  kz::PolicyTable table_ = {0, nullptr};
  kz::PublisherPolicy policy_ = {kz::POLICY_EVERY_ATTRIBUTE, nullptr};
};

struct ChainReport {
  std::vector<CertificateInfo> certificates;  // from the signer (or authority) up
  std::string problem, problem_words;         // ids of tools/reasons.h; empty when accepted
  std::string missing_issuer;                 // no-issuer: the issuer no certificate was found for
  int outside = -1;                           // outside-validity: index into certificates
  int denied = -1;                            // denied-certificate: index into certificates
  std::vector<std::string> all_problems;      // every status bit, in words
  std::string anchor;                         // the trust anchor's subject, when one was found
};

struct ProofInfo {
  std::string kind;  // "", "counter-signature" or "rfc3161"
  bool accepted = false;
  kz::Time time = kz::TIME_NONE;
  std::optional<CertificateInfo> authority;
  ChainReport authority_chain;
  std::string refused, refused_words;  // ids of tools/reasons.h; empty when accepted
  std::string denied_entry;            // the deny list's entry that refused it ("cert <sha256>")
};

struct NestedInfo {
  std::string signer;  // subject of its signer's certificate, when it carries it
  std::string digest_algorithm;
};

struct ImageFacts {
  std::string format;  // "PE32", "PE32+", or empty when the headers were not read
  kz::u16 machine = 0;
  bool loadable = false;  // what the 32-bit loader maps: PE32 for i386
};

struct Report {
  std::string file;
  int result = 0;
  std::string result_name;
  std::string reason, reason_words, detail;
  std::string extra_data;  // extra-data: entries, after-table, after-content-info, in-structure
  std::string extra_data_where;            // in-structure: which place
  std::string digest_algorithm;            // "SHA-256"; empty when none was chosen
  std::string file_digest, signed_digest;  // hex
  std::optional<CertificateInfo> signer;
  ChainReport chain;
  bool policy_checked = false;
  std::string publisher_rule;  // e.g. CN=O="Name", C=ZZ, when checked
  int key_pins = 0;            // publisher keys pinned (0: no pins)
  // The deny list's entry that decided ("module sha1 <digest>", "cert <sha256>").
  std::string denied_entry;
  ProofInfo proof;
  std::vector<NestedInfo> nested;
  ImageFacts image;
  kz::Time judged_at = kz::TIME_NONE;
  bool judged_at_proven = false;
  std::size_t allocations = 0, peak_bytes = 0;
  std::string hash_code;  // scalar or SHA instructions, per SHA path (describe_sha_paths)
};

// Fills the report from a verifier after run_verification. `policy` is the
// rule the run used (null: none), to name an attribute that differed.
void describe(const kz::SignatureVerifier& verifier, const Policy* policy, Report& report);

// Pieces each SHA instruction path has hashed so far.
struct ShaPieces {
  kz::u32 sha1 = 0, sha256 = 0;
};
ShaPieces sha_pieces_now();
// Which code SHA-1 and SHA-256 ran on since `before`: the instruction path
// with the pieces it took, or the scalar code and why.
std::string describe_sha_paths(const ShaPieces& before);

}  // namespace kz_verify
