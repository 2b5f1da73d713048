#pragma once
// Certificate extensions: the generic form every extension is parsed into,
// and the typed forms chain validation reads (built on demand).

#include "asn1/asn1_node.h"
#include "asn1/oid.h"
#include "bridge/host_memory.h"
#include "runtime/byte_view.h"
#include "runtime/growable_array.h"
#include "runtime/owned_text.h"
#include "runtime/shared_ref.h"

namespace kz {

constexpr Oid OID_AUTHORITY_KEY_ID = make_oid("2.5.29.35");
constexpr Oid OID_SUBJECT_KEY_ID = make_oid("2.5.29.14");
constexpr Oid OID_BASIC_CONSTRAINTS = make_oid("2.5.29.19");
constexpr Oid OID_KEY_USAGE = make_oid("2.5.29.15");

// Flags of the key identifier extensions.
constexpr u32 KEY_ID_FOUND = 0x1;
constexpr u32 KEY_ID_DECODE_FAILED = 0x80000000u;

class Extension : public HostAllocated {
 public:
  Extension() = default;
  Extension(const Extension&) = delete;
  Extension& operator=(const Extension&) = delete;
  virtual ~Extension() = default;
  // Type-specific decoding of the value.
  [[nodiscard]] virtual bool decode() { return true; }
  // Runs before the value is read while the value node is still empty.
  [[nodiscard]] virtual bool prepare() { return true; }

  // Reads one Extension SEQUENCE: extnID, optional critical, extnValue. The
  // value's content is parsed as DER and attached as its only child.
  [[nodiscard]] bool parse(const Asn1Node& element);

  Asn1Node value;  // the extnValue OCTET STRING, its parsed content as child 0
  ByteView oid;    // the extnID's encoding
  bool critical = false;
};

class AuthorityKeyIdExtension final : public Extension {
 public:
  [[nodiscard]] bool decode() override;
  ByteView key_identifier;
  u32 flags = 0;
};

class SubjectKeyIdExtension final : public Extension {
 public:
  [[nodiscard]] bool decode() override;
  ByteView key_identifier;
  u32 flags = 0;
};

class BasicConstraintsExtension final : public Extension {
 public:
  // False for an empty SEQUENCE (cA FALSE) as for a malformed value.
  [[nodiscard]] bool decode() override;
  bool ca = false;
  i32 path_length = -1;
};

// Fills a freshly constructed typed extension from a generic one and decodes it.
[[nodiscard]] bool make_typed_extension(Extension& typed, Extension& generic);

// The same rules read in place, without a typed copy (and so without memory
// that could run out): the tree parsed from a parsed extension's value (null
// unless the value is an OCTET STRING holding one parsed element), and the
// key identifiers in such a tree; false when there is none.
const Asn1Node* decoded_value(const Extension& extension);
[[nodiscard]] bool read_authority_key_id(const Asn1Node* value_tree, ByteView& out);
[[nodiscard]] bool read_subject_key_id(const Asn1Node* value_tree, ByteView& out);
// BasicConstraints { cA BOOLEAN, pathLenConstraint INTEGER OPTIONAL }: false
// for an empty SEQUENCE (cA FALSE) as for a malformed value; path_length is
// -1 without a constraint.
[[nodiscard]] bool read_basic_constraints(const Asn1Node* value_tree, bool& ca, i32& path_length);
// KeyUsage, a BIT STRING: whether it asserts keyCertSign. False when it does
// not or is malformed.
[[nodiscard]] bool key_usage_allows_certificate_signing(const Asn1Node* value_tree);

class ExtensionList {
 public:
  // Reads the SEQUENCE of Extension inside a certificate's [3] element; any
  // malformed extension fails the whole list.
  [[nodiscard]] bool parse(const Asn1Node& extensions);
  // The first extension of type `oid`; empty when none.
  [[nodiscard]] SharedRef<Extension> find_extension(const Oid& oid) const;
  i32 count() const { return items.count(); }

  i32 parsed = 0;
  GrowableArray<SharedRef<Extension>> items;
};

}  // namespace kz
