#include "tools/report_text.h"

#include <cstdio>

namespace kz_verify {
namespace {

class Lines {
 public:
  void row(const char* label, const std::string& value) {
    char head[24];
    std::snprintf(head, sizeof head, "  %-13s ", label);
    out_ += head + value + "\n";
  }
  std::string& text() { return out_; }

 private:
  std::string out_;
};

std::string validity(const CertificateInfo& c) {
  return rfc3339(c.not_before) + " to " + rfc3339(c.not_after);
}

void certificate_rows(Lines& lines, const char* label, const CertificateInfo& c) {
  lines.row(label, c.subject);
  lines.row("", "issuer  " + c.issuer);
  lines.row("", "serial  " + c.serial + ", valid " + validity(c));
  lines.row("", "sha256  " + c.sha256);
}

void chain_rows(Lines& lines, const char* label, const ChainReport& chain) {
  for (std::size_t i = 0; i < chain.certificates.size(); ++i) {
    const CertificateInfo& c = chain.certificates[i];
    std::string mark = static_cast<int>(i) == chain.outside ? "  <- outside its validity" : "";
    if (static_cast<int>(i) == chain.denied) mark += "  <- on the deny list";
    lines.row(i == 0 ? label : "", std::to_string(i) + ". " + c.subject + mark);
    lines.row("", "   valid " + validity(c) + ", sha256 " + c.sha256.substr(0, 16) + "...");
  }
  lines.row("anchor", chain.anchor.empty() ? "(none found)" : chain.anchor);
  if (!chain.problem.empty())
    lines.row("chain problem", chain.problem + ": " + chain.problem_words);
  if (!chain.missing_issuer.empty())
    lines.row("", "no certificate found for " + chain.missing_issuer);
}

}  // namespace

std::string to_text(const Report& r) {
  Lines lines;
  lines.text() = "FILE " + r.file + "\n";
  lines.row("result", std::to_string(r.result) + " " + r.result_name + " (" + r.reason + ")");
  lines.row("why", r.detail);
  if (!r.denied_entry.empty()) lines.row("deny entry", r.denied_entry);
  if (!r.image.format.empty()) {
    char machine[16];
    std::snprintf(machine, sizeof machine, "0x%04x", r.image.machine);
    lines.row("image",
              r.image.format + ", machine " + machine +
                  (r.image.loadable ? "" : "  (the 32-bit loader does not load this image)"));
  }
  lines.row("digest", r.digest_algorithm.empty() ? "(none chosen)" : r.digest_algorithm);
  if (!r.file_digest.empty()) lines.row("  of file", r.file_digest);
  if (!r.signed_digest.empty()) lines.row("  signed", r.signed_digest);
  if (r.signer)
    certificate_rows(lines, "signer", *r.signer);
  else
    lines.row("signer", "(none: the check ended before a signer certificate was found)");
  if (!r.chain.certificates.empty()) chain_rows(lines, "chain", r.chain);
  if (r.proof.kind.empty()) {
    lines.row("time proof", "none");
  } else {
    std::string proof = (r.proof.kind == "rfc3161" ? "RFC 3161 timestamp" : "counter-signature");
    proof += r.proof.accepted ? ", accepted" : ", refused";
    if (r.proof.time != kz::TIME_NONE) proof += ", states " + rfc3339(r.proof.time);
    lines.row("time proof", proof);
    if (!r.proof.accepted) lines.row("", r.proof.refused + ": " + r.proof.refused_words);
    if (!r.proof.denied_entry.empty()) lines.row("deny entry", r.proof.denied_entry);
    if (r.proof.authority) certificate_rows(lines, "authority", *r.proof.authority);
    if (!r.proof.authority_chain.certificates.empty())
      chain_rows(lines, "its chain", r.proof.authority_chain);
  }
  for (const NestedInfo& n : r.nested)
    lines.row("nested", (n.signer.empty() ? std::string("(signer not found)") : n.signer) + ", " +
                            (n.digest_algorithm.empty() ? "?" : n.digest_algorithm) +
                            "  (not checked: only the first signature counts)");
  lines.row("judged at", rfc3339(r.judged_at) +
                             (r.judged_at_proven ? " (the proven signing time)"
                                                 : " (the current time: no proven signing time)"));
  lines.row("publisher", r.policy_checked ? "checked against " + r.publisher_rule
                                          : "not checked (no --publisher given)");
  lines.row("key pins", r.key_pins ? std::to_string(r.key_pins) + " publisher keys pinned"
                                   : "none (the signer's key is not pinned)");
  lines.row("host memory", std::to_string(r.allocations) + " allocations, at most " +
                               std::to_string(r.peak_bytes) +
                               " bytes at once (the loader's own, for this file's check)");
  lines.row("hash code", r.hash_code);
  return lines.text() + "\n";
}

}  // namespace kz_verify
