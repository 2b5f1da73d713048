#pragma once
// Fixture files of tests/x509/fixtures (made by make-pki and make-odd-certs).

#include <string>
#include <vector>

#include "asn1/asn1_node.h"
#include "tests/support/hex.h"
#include "x509/certificate.h"
#include "x509/chain_flags.h"

namespace kz_test {

// Every flag of the low byte but FLAG_BUILTIN_ROOTS: the store offers nothing.
constexpr kz::ChainFlags NO_STORE_FLAGS{0xFB};

// The bytes of fixtures/<relative>; fails the test when the file is missing.
std::vector<unsigned char> read_fixture(const std::string& relative);
// The bytes in a fresh host buffer.
kz::ByteView fixture_view(const std::string& relative);
// The file of a certificate: pki/<name>.der, or <name>.der when the name has
// a folder (odd/..., long/...).
std::string certificate_path(const std::string& name);
// That file parsed; fails the test when it does not parse.
kz::SharedRef<kz::Certificate> load_certificate(const std::string& name);
// names/<name>.der parsed as an ASN.1 tree.
kz::SharedRef<kz::Asn1Node> load_name(const std::string& name);
// "key=value" lines of pki/<name>.txt (written by OpenSSL), value of `key`.
std::string openssl_field(const std::string& name, const std::string& key);

}  // namespace kz_test
