// Names as display text and against rule lists, with hostile DER. The first
// input byte chooses the capacity of a direct value append. Nothing may crash
// or leak.

#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_host.h"
#include "x509/distinguished_name.h"

namespace {

void run(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const kz::i32 capacity = data[0];
  kz::ByteView input;
  if (!input.set_bytes(data + 1, static_cast<kz::i32>(size - 1))) return;
  kz::SharedRef<kz::Asn1Node> name = kz::parse_asn1(input, true);
  if (!name) return;

  kz::wchar* text = nullptr;
  if (kz::format_name(name.get(), &text)) {
    kz::i32 length = 0;
    while (text[length] != 0) ++length;
    if (length >= kz::NAME_TEXT_MAX) abort();  // the text must stay in its buffer
  }
  kz::host_free(text);

  const kz::NameRule rules[] = {
      {u"CN", u"Code Signing CA"}, {u"O", u"Example Corp"}, {u"2.5.4.15", u"Software"}};
  const kz::i32 result = kz::match_name(name.get(), rules, 3);
  if (result < 1 || result > 7 || result == 5) abort();

  // Every attribute value appended on its own into a small buffer.
  kz::wchar buffer[256];
  for (kz::i32 r = 0; r < name->child_count(); ++r) {
    const kz::Asn1Node* rdn = name->child(r);
    for (kz::i32 a = 0; a < rdn->child_count(); ++a) {
      const kz::Asn1Node* attribute = rdn->child(a);
      if (attribute->child_count() < 2) continue;
      buffer[0] = 0;
      (void)kz::append_value_text(*attribute->child(1), buffer, capacity,
                                  data[0] & 1);  // may not fit
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kz_fuzz::run_on_simulator([&] { run(data, size); });
}
