/*
 * Turns the files under tests/x509/fixtures into what tests need: bytes, host buffers, parsed
 * certificates, parsed names or single text fields. All of these start in read_fixture, which puts
 * the source folder in front of the path. A failed parse is recorded with EXPECT_TRUE, which lets
 * the test run on, so a caller can still receive an empty reference.
 */
#include "tests/x509/x509_fixtures.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/files.h"

namespace kz_test {

std::vector<unsigned char> read_fixture(const std::string& relative) {
  return read_test_file_bytes(std::string(KZ_SOURCE_DIR) + "/tests/x509/fixtures/" + relative);
}

kz::ByteView fixture_view(const std::string& relative) {
  std::vector<unsigned char> bytes = read_fixture(relative);
  kz::ByteView view;
  EXPECT_TRUE(view.set_bytes(bytes.data(), static_cast<kz::i32>(bytes.size()))) << relative;
  return view;
}

std::string certificate_path(const std::string& name) {
  return (name.find('/') == std::string::npos ? "pki/" + name : name) + ".der";
}

kz::SharedRef<kz::Certificate> load_certificate(const std::string& name) {
  kz::SharedRef<kz::Certificate> c = kz::parse_certificate(fixture_view(certificate_path(name)));
  EXPECT_TRUE(c) << name << " does not parse";
  return c;
}

kz::SharedRef<kz::Asn1Node> load_name(const std::string& name) {
  kz::SharedRef<kz::Asn1Node> n = kz::parse_asn1(fixture_view("names/" + name + ".der"), true);
  EXPECT_TRUE(n) << name << " does not parse";
  return n;
}

std::string openssl_field(const std::string& name, const std::string& key) {
  std::vector<unsigned char> text = read_fixture("pki/" + name + ".txt");
  std::istringstream lines(std::string(text.begin(), text.end()));
  std::string line;
  bool next_line = false;
  while (std::getline(lines, line)) {
    // Extension values follow their heading on the next line.
    if (next_line) return line.substr(line.find_first_not_of(' '));
    // rfind from position 0 matches only at the start of the line, so a longer key that ends in
    // this one is not taken.
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    // Only a line ending in a space counts as a heading. back() runs after a match, so with a
    // non-empty key the line has a character.
    if (line.find(key) != std::string::npos && line.back() == ' ') next_line = true;
  }
  ADD_FAILURE() << key << " not in " << name << ".txt";
  return "";
}

}  // namespace kz_test
