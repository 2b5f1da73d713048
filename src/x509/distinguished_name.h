#pragma once
// X.500 Names (a SEQUENCE of RDN SETs of AttributeTypeAndValue SEQUENCEs) as
// display text and against a publisher's rule list. Chains never compare
// names as text: they compare encodings.

#include "asn1/asn1_node.h"
#include "bridge/types.h"

namespace kz {

// Results of match_name.
enum : i32 {
  MATCH_BAD_ARGUMENT = 1,  // name or rules missing, no rule, or a Name without RDN
  MATCH_MALFORMED = 2,     // an attribute or its text cannot be read
  MATCH_NO_MEMORY = 3,
  MATCH_MISMATCH = 4,  // a rule's attribute is missing or has another value
  MATCH_EXTRA = 6,     // every rule matched, and the Name has more attributes
  MATCH_EXACT = 7,     // every rule matched, nothing else
};

// An expected attribute: its short name ("CN", "O", or a dotted OID for types
// without one) and its exact value.
struct NameRule {
  const wchar* attribute;
  const wchar* value;
};

// Capacity limit of a display text, in characters with the terminator.
constexpr i32 NAME_TEXT_MAX = 4096;

// The display text "C=US, O=Example Corp, CN=..." in a host-allocated buffer
// handed back through *text (whose previous text is freed). A text that would
// exceed NAME_TEXT_MAX is cut after the last piece that fit. False only for a
// missing name or output, or when memory runs out.
[[nodiscard]] bool format_name(const Asn1Node* name, wchar** text);

// Appends the text of an attribute value to the terminated text in `buffer`.
// With `quote`, a value holding , + " \ < > ; or starting or ending with a
// space is put in double quotes (BMPString values never are); an empty value
// is written as "". False when a piece does not fit.
[[nodiscard]] bool append_value_text(const Asn1Node& value, wchar* buffer, i32 capacity,
                                     bool quote);

// Compares the first attribute of each RDN with the rules (see the results).
i32 match_name(const Asn1Node* name, const NameRule* rules, i32 rule_count);

}  // namespace kz
