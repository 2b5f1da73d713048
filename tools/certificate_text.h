#pragma once
// Certificates and names as a reader of kzverify's output wants them:
// subject and issuer with attribute types by their usual names (dotted
// identifiers for the others), serial number, SHA-256 fingerprint and
// validity in RFC 3339. (The loader's own name text, which its publisher rule
// reads, stays as it is; this is for people.)

#include <string>
#include <vector>

#include "x509/certificate.h"

namespace kz_verify {

struct CertificateInfo {
  std::string subject, issuer;
  std::string serial;  // hex, as encoded
  std::string sha256;  // of the certificate's DER, hex
  kz::Time not_before = kz::TIME_NONE, not_after = kz::TIME_NONE;
};

CertificateInfo certificate_info(const kz::Certificate& certificate);

// "C=ZZ, O=Example, CN=Example": RDNs in their order, the values of a
// multi-valued RDN joined by "+"; "(unreadable name)" when it is none.
std::string name_text(const kz::Asn1Node& name);

// The values of every attribute of type `type` ("CN", or a dotted
// identifier) in `name`, in order.
std::vector<std::string> attribute_values(const kz::Asn1Node& name, const std::string& type);

// Dotted text of an OBJECT IDENTIFIER's content; "?" when it does not convert.
std::string oid_text(const kz::ByteView& oid);

std::string hex(const kz::ByteView& bytes);
std::string sha256_hex(const kz::ByteView& bytes);

// "2025-06-01T00:00:00Z"; empty for kz::TIME_NONE.
std::string rfc3339(kz::Time t);

}  // namespace kz_verify
