// Certificate parsing with hostile DER, followed by everything a chain check
// reads from a parsed certificate. Nothing may crash or leak.

#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_host.h"
#include "x509/certificate.h"
#include "x509/distinguished_name.h"
#include "x509/signature_gate.h"

namespace {

template <class Typed>
void decode(const kz::Certificate& c, const kz::Oid& oid) {
  if (!c.extensions) return;
  kz::SharedRef<kz::Extension> generic = c.extensions->find_extension(oid);
  Typed typed;
  if (generic) (void)kz::make_typed_extension(typed, *generic);  // hostile ones may not decode
}

void show(const kz::Asn1Node& name) {
  // Memory does not run out here: any name but a missing one formats.
  kz::wchar* text = nullptr;
  if (!kz::format_name(&name, &text) && name.identifier != 0) abort();
  kz::host_free(text);
  const kz::NameRule rules[] = {{u"CN", u"Test Code Signing"}, {u"O", u"Test Publisher"}};
  kz::match_name(&name, rules, 2);
}

void run(const std::uint8_t* data, std::size_t size) {
  kz::ByteView input;
  if (size == 0 || !input.set_bytes(data, static_cast<kz::i32>(size))) return;
  kz::SharedRef<kz::Certificate> c = kz::parse_certificate(input);
  if (!c) return;
  if (c->is_time_valid(c->not_before)) abort();  // the first valid moment comes after it
  decode<kz::AuthorityKeyIdExtension>(*c, kz::OID_AUTHORITY_KEY_ID);
  decode<kz::SubjectKeyIdExtension>(*c, kz::OID_SUBJECT_KEY_ID);
  decode<kz::BasicConstraintsExtension>(*c, kz::OID_BASIC_CONSTRAINTS);
  show(c->issuer);
  show(c->subject);
  kz::ByteView digest;
  if (c->tbs_digest(digest) && digest.length() == 0) abort();
  // One check at most, whatever the key: the gate remembers its answer.
  kz::SignatureGate gate(kz::SIGNATURE_WORK_UNMETERED);
  (void)c->is_self_signed(gate);
  (void)c->is_self_signed(gate);
  if (gate.operations() > 1) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kz_fuzz::run_on_simulator([&] { run(data, size); });
}
