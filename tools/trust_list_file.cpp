#include "tools/trust_list_file.h"

#include <sstream>

namespace kz_verify {
namespace {

struct ModuleAlgorithm {
  const char* name;
  int algorithm;
  int length;
};
constexpr ModuleAlgorithm MODULE_ALGORITHMS[] = {
    {"md5", kz::HASH_MD5, 16},       {"sha1", kz::HASH_SHA1, 20},
    {"sha256", kz::HASH_SHA256, 32}, {"sha384", kz::HASH_SHA384, 48},
    {"sha512", kz::HASH_SHA512, 64},
};
constexpr int SHA256_LENGTH = 32;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `length` bytes from exactly 2 * length hex digits; false otherwise.
bool parse_digest(const std::string& text, int length, std::vector<kz::u8>& out) {
  if (text.size() != static_cast<std::size_t>(2 * length)) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_value(text[i]), low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<kz::u8>(high * 16 + low));
  }
  return true;
}

std::string digest_words(const char* what, int length, const std::string& text) {
  return std::string(what) + " must be " + std::to_string(2 * length) + " hex digits, not \"" +
         text + "\"";
}

// Calls `entry(fields)` for every line that holds more than a comment; its
// answer, when not empty, is what is wrong with the line.
template <class Entry>
bool for_each_entry(const std::string& name, const std::string& text, std::string& error,
                    Entry entry) {
  std::size_t start = 0;
  for (int number = 1; start <= text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    line = line.substr(0, line.find('#'));
    for (char c : line) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        error = name + ":" + std::to_string(number) + ": only ASCII outside comments";
        return false;
      }
    }
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w);
    if (fields.empty()) continue;
    const std::string wrong = entry(fields);
    if (!wrong.empty()) {
      error = name + ":" + std::to_string(number) + ": " + wrong;
      return false;
    }
  }
  return true;
}

void flatten(const std::set<std::vector<kz::u8>>& digests, int length, std::vector<kz::u8>& flat,
             kz::DigestTable& table) {
  flat.clear();
  for (const auto& d : digests) flat.insert(flat.end(), d.begin(), d.end());
  table.digests = flat.empty() ? nullptr : flat.data();
  table.count = static_cast<kz::i32>(digests.size());
  table.length = length;
}

std::string hex_of(const kz::u8* bytes, int length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

bool TrustListFile::read_key_pins(const std::string& name, const std::string& text,
                                  std::string& error) {
  return for_each_entry(
      name, text, error, [this](const std::vector<std::string>& f) -> std::string {
        if (f.size() != 1)
          return "a key pin is one SHA-256 in hex, found " + std::to_string(f.size()) + " fields";
        Digest d;
        if (!parse_digest(f[0], SHA256_LENGTH, d))
          return digest_words("a key pin", SHA256_LENGTH, f[0]);
        keys_.insert(d);
        return "";
      });
}

bool TrustListFile::read_deny_list(const std::string& name, const std::string& text,
                                   std::string& error) {
  return for_each_entry(
      name, text, error, [this](const std::vector<std::string>& f) -> std::string {
        Digest d;
        if (f[0] == "cert") {
          if (f.size() != 2) return "expected: cert <sha256 of the certificate's DER>";
          if (!parse_digest(f[1], SHA256_LENGTH, d))
            return digest_words("a certificate's SHA-256", SHA256_LENGTH, f[1]);
          certificates_.insert(d);
          return "";
        }
        if (f[0] == "module") {
          if (f.size() != 3) return "expected: module <md5|sha1|sha256|sha384|sha512> <digest>";
          for (const ModuleAlgorithm& a : MODULE_ALGORITHMS) {
            if (f[1] != a.name) continue;
            if (!parse_digest(f[2], a.length, d))
              return digest_words((std::string("a ") + a.name + " digest").c_str(), a.length, f[2]);
            modules_[a.algorithm].insert(d);
            return "";
          }
          return "unknown algorithm \"" + f[1] + "\" (md5, sha1, sha256, sha384 or sha512)";
        }
        return "a line is \"cert <sha256>\" or \"module <algorithm> <digest>\", not \"" + f[0] +
               " ...\"";
      });
}

const kz::TrustLists& TrustListFile::lists() {
  flatten(keys_, SHA256_LENGTH, flat_keys_, lists_.publisher_keys);
  flatten(certificates_, SHA256_LENGTH, flat_certificates_, lists_.denied_certificates);
  for (int i = 0; i < kz::DENIED_MODULE_TABLES; ++i) lists_.denied_modules[i] = kz::DigestTable{};
  for (const ModuleAlgorithm& a : MODULE_ALGORITHMS)
    flatten(modules_[a.algorithm], a.length, flat_modules_[a.algorithm],
            lists_.denied_modules[a.algorithm]);
  return lists_;
}

const char* module_algorithm_name(int algorithm) {
  for (const ModuleAlgorithm& a : MODULE_ALGORITHMS)
    if (a.algorithm == algorithm) return a.name;
  return nullptr;
}

std::string list_entries(const kz::TrustLists& lists) {
  std::string out;
  auto each = [&out](const kz::DigestTable& t, const std::string& prefix) {
    for (kz::i32 i = 0; i < t.count && t.digests; ++i)
      out += prefix + hex_of(t.digests + static_cast<std::size_t>(i) * t.length, t.length) + "\n";
  };
  out += "publisher key pins (" + std::to_string(lists.publisher_keys.count) + ")" +
         (lists.publisher_keys.count ? ":\n" : ": none, the signer's key is not pinned\n");
  each(lists.publisher_keys, "  ");
  std::size_t denied = static_cast<std::size_t>(lists.denied_certificates.count);
  for (const kz::DigestTable& t : lists.denied_modules) denied += static_cast<std::size_t>(t.count);
  out += "deny list (" + std::to_string(denied) + ")" + (denied ? ":\n" : ": none\n");
  each(lists.denied_certificates, "  cert ");
  for (int i = 0; i < kz::DENIED_MODULE_TABLES; ++i)
    if (const char* name = module_algorithm_name(i))
      each(lists.denied_modules[i], std::string("  module ") + name + " ");
  return out;
}

}  // namespace kz_verify
