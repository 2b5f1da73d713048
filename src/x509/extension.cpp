// Parsing of certificate extensions and the typed decoders.

#include "x509/extension.h"

#include "asn1/asn1_read.h"

namespace kz {
namespace {

constexpr u8 KEY_IDENTIFIER = ASN1_CONTEXT_0;  // [0] IMPLICIT KeyIdentifier
// keyCertSign is bit 5 of KeyUsage, counted from the first octet's top bit.
constexpr u8 KEY_CERT_SIGN = 0x04;

// The DER tree parsed from the value's content, if any.
const Asn1Node* value_tree(const Extension& e) { return e.value.child(0); }

}  // namespace

const Asn1Node* decoded_value(const Extension& e) {
  // Extension::parse attaches one child to a non-empty OCTET STRING; an empty one has none and so
  // gives null here.
  if (!with_tag(&e.value, ASN1_OCTET_STRING) || e.value.child_count() != 1) return nullptr;
  return value_tree(e);
}

// The search goes on after a match, so of several [0] children the last one counts. Without one,
// out keeps what the caller put there.
bool read_authority_key_id(const Asn1Node* tree, ByteView& out) {
  tree = with_tag(tree, ASN1_SEQUENCE, 1);
  if (!tree) return false;
  bool found = false;
  for (i32 i = 0; i < tree->child_count(); ++i) {
    const Asn1Node* c = child_with_tag(*tree, i, KEY_IDENTIFIER);
    if (!c) continue;
    out = c->content;
    found = true;
  }
  return found;
}

// This OCTET STRING is the one inside the extnValue OCTET STRING, so its content is the bare
// identifier.
bool read_subject_key_id(const Asn1Node* tree, ByteView& out) {
  tree = with_tag(tree, ASN1_OCTET_STRING);
  if (!tree) return false;
  out = tree->content;
  return true;
}

// Both outputs are reset before anything is checked. A bad second element returns false after ca
// was read, so ca means something only when the result is true.
bool read_basic_constraints(const Asn1Node* tree, bool& ca, i32& path_length) {
  ca = false;
  path_length = -1;
  tree = with_tag(tree, ASN1_SEQUENCE, 1);
  if (!tree || !read_boolean(tree->child(0), ca)) return false;
  if (tree->child_count() < 2) return true;
  u32 value = 0;
  if (!read_small_unsigned(tree->child(1), value)) return false;
  path_length = static_cast<i32>(value);
  return true;
}

// The length is tested before the first octet is read, as a BIT STRING may hold no bits. A first
// octet of 0x06 (keyCertSign and cRLSign) gives 0x06 & 0x04 = 0x04, so true; 0x80
// (digitalSignature) gives 0, so false.
bool key_usage_allows_certificate_signing(const Asn1Node* tree) {
  ByteView bits;
  return read_bit_string_bits(with_tag(tree, ASN1_BIT_STRING), bits) && bits.length() > 0 &&
         (bits.data()[0] & KEY_CERT_SIGN) != 0;
}

bool Extension::parse(const Asn1Node& element) {
  if (!with_tag(&element, ASN1_SEQUENCE, 2)) return false;
  const Asn1Node* id = child_with_tag(element, 0, ASN1_OBJECT_IDENTIFIER);
  if (!id || !oid_well_formed(id->content)) return false;
  oid = id->content;
  bool flag = false;
  // With only two children this is the value itself, not a BOOLEAN, and critical stays false.
  if (read_boolean(element.child(1), flag)) critical = flag;
  // The value is taken from the end, since it is child 1 without the critical flag and child 2
  // with it.
  if (!copy_node(value, *element.child(element.child_count() - 1))) return false;
  // Content that does not parse fails the extension, while an empty value is let through without a
  // child.
  if (with_tag(&value, ASN1_OCTET_STRING) && value.content.length() > 0 &&
      value.child_count() == 0) {
    SharedRef<Asn1Node> tree = parse_asn1(value.content, true);
    if (!tree || !append_child(value, *tree)) return false;
  }
  // Runs last because an overriding decode reads the tree attached above.
  return decode();
}

bool AuthorityKeyIdExtension::decode() {
  if (read_authority_key_id(value_tree(*this), key_identifier)) flags |= KEY_ID_FOUND;
  return (flags & KEY_ID_FOUND) != 0;
}

bool SubjectKeyIdExtension::decode() {
  if (!read_subject_key_id(value_tree(*this), key_identifier)) {
    flags |= KEY_ID_DECODE_FAILED;
    return false;
  }
  flags |= KEY_ID_FOUND;
  return true;
}

bool BasicConstraintsExtension::decode() {
  return read_basic_constraints(value_tree(*this), ca, path_length);
}

// The value is copied before decode, which reads typed.value. After a false result typed may be
// partly filled.
[[nodiscard]] bool make_typed_extension(Extension& typed, Extension& generic) {
  if (is_unset(generic.value) && !generic.prepare()) return false;
  if (!with_tag(&generic.value, ASN1_OCTET_STRING) || generic.value.child_count() != 1)
    return false;
  if (!copy_node(typed.value, generic.value)) return false;
  typed.oid = generic.oid;
  typed.critical = generic.critical;
  return typed.decode();
}

bool ExtensionList::parse(const Asn1Node& extensions) {
  // Set before any check: it records that parsing was tried, not that it succeeded.
  parsed = 1;
  if (!with_tag(&extensions, ASN1_SEQUENCE)) return false;
  // One allocation for the whole list.
  items.set_growth_step(extensions.child_count());
  // On a failure the extensions read so far stay in items, so the result has to be checked before
  // the list is searched.
  for (i32 i = 0; i < extensions.child_count(); ++i) {
    SharedRef<Extension> extension = make_shared<Extension>();
    if (!extension || !extension->parse(*extensions.child(i)) || !items.append(extension))
      return false;
  }
  return true;
}

SharedRef<Extension> ExtensionList::find_extension(const Oid& oid) const {
  for (i32 i = 0; i < items.count(); ++i) {
    const SharedRef<Extension>& e = *items.at(i);
    if (oid_equals(e->oid, oid)) return e;
  }
  return SharedRef<Extension>();
}

}  // namespace kz
