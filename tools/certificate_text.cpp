/*
 * Turns parsed certificates and names into text for people. certificate_info fills its fields
 * through name_text, hex and sha256_hex. name_text and attribute_values walk the same tree, a
 * SEQUENCE of SETs of type and value pairs, and render the two halves with type_name and
 * value_text. They treat malformed input differently: name_text gives up on the whole name, while
 * attribute_values passes over the part it cannot read.
 */
#include "tools/certificate_text.h"

#include <cstdio>
#include <ctime>

#include "asn1/asn1_read.h"
#include "asn1/oid_text.h"
#include "crypto/make_hash.h"

namespace kz_verify {
namespace {

// Attribute types with the names people know them by.
struct KnownType {
  const char* oid;
  const char* name;
};
constexpr KnownType KNOWN_TYPES[] = {
    {"2.5.4.3", "CN"},
    {"2.5.4.4", "SN"},
    {"2.5.4.5", "SERIALNUMBER"},
    {"2.5.4.6", "C"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "ST"},
    {"2.5.4.9", "STREET"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"2.5.4.12", "T"},
    {"2.5.4.15", "businessCategory"},
    {"2.5.4.17", "postalCode"},
    {"2.5.4.42", "GN"},
    {"2.5.4.97", "organizationIdentifier"},
    {"1.2.840.113549.1.9.1", "E"},
    {"0.9.2342.19200300.100.1.1", "UID"},
    {"0.9.2342.19200300.100.1.25", "DC"},
    {"1.3.6.1.4.1.311.60.2.1.1", "jurisdictionL"},
    {"1.3.6.1.4.1.311.60.2.1.2", "jurisdictionST"},
    {"1.3.6.1.4.1.311.60.2.1.3", "jurisdictionC"},
};

// The ranges are tested in ascending order, so a code takes the shortest form that holds it. The
// first byte carries the top bits and each later one six more: 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x110000) {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    // Only a UniversalString can get here, since the other callers pass at most 16 bits.
    out += "\xEF\xBF\xBD";  // U+FFFD
  }
}

// A string value as UTF-8: BMPString and UniversalString are UTF-16BE and
// UTF-32BE, TeletexString is read as Latin-1, the others are taken as they
// are (UTF-8 or ASCII).
std::string value_text(const kz::Asn1Node& value) {
  const kz::u8* p = value.content.data();
  const int n = value.content.length();
  std::string out;
  switch (value.identifier) {
    case 0x1E:  // BMPString
      // The bound i + 1 < n keeps the second read inside the content; an odd last byte is dropped.
      for (int i = 0; i + 1 < n; i += 2) append_utf8(out, unsigned(p[i]) << 8 | p[i + 1]);
      return out;
    case 0x1C:  // UniversalString
      // One to three bytes left over at the end are dropped.
      for (int i = 0; i + 3 < n; i += 4)
        append_utf8(out, unsigned(p[i]) << 24 | unsigned(p[i + 1]) << 16 | unsigned(p[i + 2]) << 8 |
                             p[i + 3]);
      return out;
    case 0x14:  // TeletexString
      // A Latin-1 byte is its own code point, so 0xE9 comes out as the two bytes C3 A9.
      for (int i = 0; i < n; ++i) append_utf8(out, p[i]);
      return out;
    default:
      return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
  }
}

std::string type_name(const kz::Asn1Node& oid) {
  const std::string dotted = oid_text(oid.content);
  for (const KnownType& t : KNOWN_TYPES)
    if (dotted == t.oid) return t.name;
  return dotted;
}

}  // namespace

std::string oid_text(const kz::ByteView& oid) {
  char text[256];
  kz::i32 length = 0;
  return kz::oid_content_to_text(oid.data(), oid.length(), text, sizeof text, &length)
             ? std::string(text)
             : "?";
}

std::string hex(const kz::ByteView& bytes) {
  std::string out;
  char two[3];
  for (kz::i32 i = 0; i < bytes.length(); ++i) {
    // Two digits for each byte keep leading zeros, so 0x05 gives "05"; the third char of the
    // buffer is for the terminator.
    std::snprintf(two, sizeof two, "%02x", bytes.data()[i]);
    out += two;
  }
  return out;
}

std::string sha256_hex(const kz::ByteView& bytes) {
  kz::SharedRef<kz::HashContext> hash = kz::make_hash(kz::HASH_SHA256);
  kz::ByteView digest;
  // The test of hash comes first because the call dereferences it. A missing hash or a failed
  // digest gives an empty string.
  return hash && kz::hash_view(*hash, bytes, digest) ? hex(digest) : "";
}

std::string rfc3339(kz::Time t) {
  if (t == kz::TIME_NONE) return "";
  const std::time_t seconds = static_cast<std::time_t>(t);
  std::tm tm{};
  char text[40];
  // gmtime_r breaks the time down in UTC, which the literal Z in the format promises. If either
  // call fails, the plain number of seconds is returned instead.
  if (!gmtime_r(&seconds, &tm) || !std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm))
    return std::to_string(t);
  return text;
}

std::string name_text(const kz::Asn1Node& name) {
  if (!kz::with_tag(&name, kz::ASN1_SEQUENCE)) return "(unreadable name)";
  std::string out;
  for (kz::i32 r = 0; r < name.child_count(); ++r) {
    const kz::Asn1Node* rdn = kz::with_tag(name.child(r), kz::ASN1_SET);
    if (!rdn) return "(unreadable name)";
    // The separator depends on the text so far and not on r, so an empty first SET does not leave
    // a leading comma.
    if (!out.empty()) out += ", ";
    for (kz::i32 a = 0; a < rdn->child_count(); ++a) {
      // The 2 asks for a type and a value; both children are dereferenced below, so this check has
      // to come first.
      const kz::Asn1Node* atv = kz::with_tag(rdn->child(a), kz::ASN1_SEQUENCE, 2);
      if (!atv) return "(unreadable name)";
      if (a > 0) out += "+";
      out += type_name(*atv->child(0)) + "=" + value_text(*atv->child(1));
    }
  }
  return out;
}

std::vector<std::string> attribute_values(const kz::Asn1Node& name, const std::string& type) {
  std::vector<std::string> out;
  for (kz::i32 r = 0; r < name.child_count(); ++r) {
    const kz::Asn1Node* rdn = name.child(r);
    // rdn is tested in the loop condition, so a null child is skipped and the walk goes on with
    // the next one.
    for (kz::i32 a = 0; rdn && a < rdn->child_count(); ++a) {
      const kz::Asn1Node* atv = kz::with_tag(rdn->child(a), kz::ASN1_SEQUENCE, 2);
      if (atv && type_name(*atv->child(0)) == type) out.push_back(value_text(*atv->child(1)));
    }
  }
  return out;
}

CertificateInfo certificate_info(const kz::Certificate& c) {
  CertificateInfo info;
  info.subject = name_text(c.subject);
  info.issuer = name_text(c.issuer);
  info.serial = hex(c.serial);
  info.sha256 = sha256_hex(c.encoding);
  info.not_before = c.not_before;
  info.not_after = c.not_after;
  return info;
}

}  // namespace kz_verify
