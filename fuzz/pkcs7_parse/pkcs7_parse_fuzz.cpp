// PKCS#7 parsing with a hostile signature entry, followed by everything
// verification reads from it: the SignedData, its signer's attributes, the
// wrapped content, and the signatures inside unsigned attributes (counter-
// signatures, timestamp tokens), one level deep. Nothing may crash or leak.

#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_host.h"
#include "verify/content_info.h"
#include "verify/digest_algorithm.h"
#include "verify/signed_attributes.h"
#include "verify/signed_data.h"
#include "verify/wrapped_content.h"

namespace {

void read_signer(const kz::SignerInfo& signer) {
  kz::ByteView covered;
  kz::SignedAttributeValues values;
  (void)kz::signed_attributes_encoding(signer, covered);
  if (kz::read_signed_attributes(signer, values) == kz::AttributeFault::NONE)
    (void)kz::value_is_oid(values.content_type, kz::OID_PKCS7_DATA);
  kz::i32 algorithm = 0;
  (void)kz::digest_algorithm_from_oid(signer.digest_algorithm, algorithm);
}

// The SignedData in a ContentInfo's content, and its encapsulated content.
kz::SharedRef<kz::SignedData> read_signed_data(const kz::ContentInfo& info) {
  kz::ByteView located;
  (void)kz::locate_wrapped_content(info.content, located);
  kz::SharedRef<kz::SignedData> data = kz::parse_signed_data(info.content);
  if (data && data->encapsulated)
    (void)kz::locate_wrapped_content(data->encapsulated->content, located);
  if (data && data->signer) read_signer(*data->signer);
  return data;
}

// An unsigned attribute's value read both ways verification may read it.
void read_unsigned_value(kz::Asn1Node& value) {
  if (kz::SharedRef<kz::SignerInfo> counter = kz::parse_signer_info(value)) read_signer(*counter);
  kz::Asn1Node* first = value.child(0);
  if (!first) return;
  kz::SharedRef<kz::ContentInfo> token = kz::parse_content_info(kz::get_encoding(*first), true);
  if (token) (void)read_signed_data(*token);
}

void run(const std::uint8_t* data, std::size_t size) {
  kz::ByteView input;
  if (size == 0 || !input.set_bytes(data, static_cast<kz::i32>(size))) return;
  kz::ByteView located;
  (void)kz::locate_wrapped_content(input, located);
  kz::SharedRef<kz::ContentInfo> info = kz::parse_content_info(input, false);
  if (!info) return;
  kz::SharedRef<kz::SignedData> signed_data = read_signed_data(*info);
  if (!signed_data || !signed_data->signer) return;
  for (kz::Asn1Node& attribute : signed_data->signer->unsigned_attributes)
    if (kz::Asn1Node* value = attribute.child(1)) read_unsigned_value(*value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kz_fuzz::run_on_simulator([&] { run(data, size); });
}
