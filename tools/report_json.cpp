#include "tools/report_json.h"

#include <cstdio>

namespace kz_verify {
namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A string, or null when empty.
std::string text_or_null(const std::string& s) { return s.empty() ? "null" : quoted(s); }
std::string time_or_null(kz::Time t) { return t == kz::TIME_NONE ? "null" : quoted(rfc3339(t)); }
std::string boolean(bool b) { return b ? "true" : "false"; }

class Object {
 public:
  Object& add(const char* key, const std::string& json_value) {
    out_ += (out_.size() > 1 ? "," : "") + quoted(key) + ":" + json_value;
    return *this;
  }
  std::string done() { return out_ + "}"; }

 private:
  std::string out_ = "{";
};

std::string certificate(const CertificateInfo& c) {
  return Object()
      .add("subject", quoted(c.subject))
      .add("issuer", quoted(c.issuer))
      .add("serial", quoted(c.serial))
      .add("sha256", quoted(c.sha256))
      .add("not_before", time_or_null(c.not_before))
      .add("not_after", time_or_null(c.not_after))
      .done();
}

std::string chain(const ChainReport& c) {
  std::string out = "[";
  for (const CertificateInfo& info : c.certificates)
    out += (out.size() > 1 ? "," : "") + certificate(info);
  return out + "]";
}

}  // namespace

std::string to_json(const Report& r) {
  Object o;
  o.add("file", quoted(r.file))
      .add("result", std::to_string(r.result))
      .add("result_name", quoted(r.result_name))
      .add("reason", quoted(r.reason))
      .add("detail", quoted(r.detail))
      .add("extra_data", text_or_null(r.extra_data))
      .add("extra_data_where", text_or_null(r.extra_data_where))
      .add("digest_algorithm", text_or_null(r.digest_algorithm))
      .add("file_digest", text_or_null(r.file_digest))
      .add("signed_digest", text_or_null(r.signed_digest))
      .add("signer", r.signer ? certificate(*r.signer) : "null")
      .add("chain", chain(r.chain))
      .add("chain_problem", text_or_null(r.chain.problem))
      .add("missing_issuer", text_or_null(r.chain.missing_issuer))
      .add("certificate", r.chain.outside >= 0  ? std::to_string(r.chain.outside)
                          : r.chain.denied >= 0 ? std::to_string(r.chain.denied)
                                                : "null")
      .add("denied_entry", text_or_null(r.denied_entry))
      .add("anchor", text_or_null(r.chain.anchor));
  Object proof;
  proof.add("kind", text_or_null(r.proof.kind))
      .add("accepted", boolean(r.proof.accepted))
      .add("time", time_or_null(r.proof.time))
      .add("authority", r.proof.authority ? quoted(r.proof.authority->subject) : "null")
      .add("authority_chain", chain(r.proof.authority_chain))
      .add("authority_chain_problem", text_or_null(r.proof.authority_chain.problem))
      .add("refused", text_or_null(r.proof.refused))
      .add("denied_entry", text_or_null(r.proof.denied_entry));
  o.add("proof", proof.done());
  std::string nested = "[";
  for (const NestedInfo& n : r.nested)
    nested += (nested.size() > 1 ? "," : "") +
              Object()
                  .add("signer", text_or_null(n.signer))
                  .add("digest_algorithm", text_or_null(n.digest_algorithm))
                  .add("checked", "false")
                  .done();
  o.add("nested", nested + "]");
  char machine[16];
  std::snprintf(machine, sizeof machine, "0x%04x", r.image.machine);
  o.add("image", r.image.format.empty() ? "null"
                                        : Object()
                                              .add("format", quoted(r.image.format))
                                              .add("machine", quoted(machine))
                                              .add("loadable", boolean(r.image.loadable))
                                              .done());
  o.add("judged_at", time_or_null(r.judged_at))
      .add("judged_at_proven", boolean(r.judged_at_proven))
      .add("publisher_checked", boolean(r.policy_checked))
      .add("key_pins", std::to_string(r.key_pins))
      .add("allocations", std::to_string(r.allocations))
      .add("peak_host_bytes", std::to_string(r.peak_bytes))
      .add("hash_code", quoted(r.hash_code));
  return o.done() + "\n";
}

}  // namespace kz_verify
