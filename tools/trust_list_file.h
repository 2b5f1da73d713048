#pragma once
// Key pin and deny list files, read by the rules the configure step checks
// them by (tools/embed-trust-lists), into the sorted tables the verifier
// consults: what a build with KZ_PUBLISHER_KEYS or KZ_DENY_LIST would embed.
//
//   key pins:  one SHA-256 (64 hex digits, either case) of a DER
//              SubjectPublicKeyInfo per line
//   deny list: "cert <SHA-256 of a certificate's DER>" or
//              "module <md5|sha1|sha256|sha384|sha512> <Authenticode digest>"
//
// "#" starts a comment running to the end of the line; blank lines are
// ignored; fields are separated by spaces or tabs; an entry repeated counts
// once; only ASCII outside comments.

#include <set>
#include <string>
#include <vector>

#include "verify/trust_lists.h"

namespace kz_verify {

class TrustListFile {
 public:
  TrustListFile() = default;
  TrustListFile(const TrustListFile&) = delete;
  TrustListFile& operator=(const TrustListFile&) = delete;

  // The text of a key pin file (`name` names it in errors). False, with
  // `error` "NAME:LINE: what is wrong", at the first malformed line.
  [[nodiscard]] bool read_key_pins(const std::string& name, const std::string& text,
                                   std::string& error);
  [[nodiscard]] bool read_deny_list(const std::string& name, const std::string& text,
                                    std::string& error);

  // The tables read so far (empty where nothing was read); valid while this
  // object lives and reads nothing more.
  const kz::TrustLists& lists();

 private:
  using Digest = std::vector<kz::u8>;
  std::set<Digest> keys_, certificates_, modules_[kz::DENIED_MODULE_TABLES];
  std::vector<kz::u8> flat_keys_, flat_certificates_, flat_modules_[kz::DENIED_MODULE_TABLES];
  kz::TrustLists lists_;
};

// The algorithm name of the deny list ("sha1") for a table index; null for
// none.
const char* module_algorithm_name(int algorithm);

// Every entry of `lists`, one per line, in the files' own form ("cert ...",
// "module sha1 ...", and the key pins as bare digests under their heading).
std::string list_entries(const kz::TrustLists& lists);

}  // namespace kz_verify
