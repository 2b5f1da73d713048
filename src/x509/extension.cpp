// Parsing of certificate extensions and the typed decoders.

#include "x509/extension.h"

#include "x509/oid_text.h"

namespace kz {
namespace {

constexpr u8 ASN1_BOOLEAN = 0x01;
constexpr u8 CONTEXT_KEY_IDENTIFIER = 0x80;  // [0] IMPLICIT KeyIdentifier

// The DER tree parsed from the value's content, if any.
const Asn1Node* value_tree(const Extension& e) { return e.value.child(0); }

}  // namespace

bool Extension::parse(const Asn1Node& element) {
  if (element.identifier != ASN1_SEQUENCE || element.child_count() < 2) return false;
  const Asn1Node* id = element.child(0);
  if (id->identifier != ASN1_OBJECT_IDENTIFIER || !oid_to_text(*id, oid)) return false;
  const Asn1Node* flag = element.child(1);
  if (flag->identifier == ASN1_BOOLEAN && flag->content.length() > 0)
    critical = flag->content.data()[0] == 0xFF;
  if (!copy_node(value, *element.child(element.child_count() - 1))) return false;
  if (value.identifier == ASN1_OCTET_STRING && value.content.length() > 0 &&
      value.child_count() == 0) {
    SharedRef<Asn1Node> tree = parse_asn1(value.content, true);
    if (!tree || !append_child(value, *tree)) return false;
  }
  return decode();
}

bool AuthorityKeyIdExtension::decode() {
  const Asn1Node* tree = value_tree(*this);
  if (!tree || tree->identifier != ASN1_SEQUENCE || tree->child_count() < 1) return false;
  for (i32 i = 0; i < tree->child_count(); ++i) {
    const Asn1Node* c = tree->child(i);
    if (c->identifier != CONTEXT_KEY_IDENTIFIER) continue;
    key_identifier = c->content;
    flags |= KEY_ID_FOUND;
  }
  return (flags & KEY_ID_FOUND) != 0;
}

bool SubjectKeyIdExtension::decode() {
  const Asn1Node* tree = value_tree(*this);
  if (!tree || tree->identifier != ASN1_OCTET_STRING) {
    flags |= KEY_ID_DECODE_FAILED;
    return false;
  }
  key_identifier = tree->content;
  flags |= KEY_ID_FOUND;
  return true;
}

bool BasicConstraintsExtension::decode() {
  ca = false;
  path_length = -1;
  const Asn1Node* tree = value_tree(*this);
  if (!tree || tree->identifier != ASN1_SEQUENCE || tree->child_count() < 1) return false;
  const Asn1Node* flag = tree->child(0);
  if (flag->identifier != ASN1_BOOLEAN || flag->content.length() == 0) return false;
  ca = flag->content.data()[0] == 0xFF;
  if (tree->child_count() < 2) return true;
  const Asn1Node* limit = tree->child(1);
  if (limit->identifier != ASN1_INTEGER) return false;
  u32 value = 0;  // kept to 32 bits; the length is recorded, never enforced
  for (i32 i = 0; i < limit->content.length(); ++i) value = value * 256 + limit->content.data()[i];
  path_length = static_cast<i32>(value);
  return true;
}

[[nodiscard]] bool make_typed_extension(Extension& typed, Extension& generic) {
  if (generic.value.identifier == 0 && !generic.prepare()) return false;
  if (generic.value.identifier != ASN1_OCTET_STRING || generic.value.child_count() != 1)
    return false;
  if (!typed.oid.copy_from(generic.oid) || !copy_node(typed.value, generic.value)) return false;
  typed.critical = generic.critical;
  return typed.decode();
}

bool ExtensionList::parse(const Asn1Node& extensions) {
  parsed = 1;
  if (extensions.identifier != ASN1_SEQUENCE) return false;
  // One allocation for the whole list.
  items.set_growth_step(extensions.child_count());
  for (i32 i = 0; i < extensions.child_count(); ++i) {
    SharedRef<Extension> extension = make_shared<Extension>();
    if (!extension || !extension->parse(*extensions.child(i)) || !items.append(extension))
      return false;
  }
  return true;
}

SharedRef<Extension> ExtensionList::find_extension(const char* oid) const {
  for (i32 i = 0; i < items.count(); ++i) {
    const SharedRef<Extension>& e = *items.at(i);
    if (e->oid.equals(oid)) return e;
  }
  return SharedRef<Extension>();
}

}  // namespace kz
