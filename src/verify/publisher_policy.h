#pragma once
// The publisher policy: besides chaining to a built-in root, the signer
// certificate's subject must carry the expected attributes. This is what
// makes only the maker's own modules loadable, not any signed file.

#include "x509/distinguished_name.h"

namespace kz {

// Expected attributes: a rule list of name rules (attribute, exact value).
struct PolicyTable {
  u32 count;
  const NameRule* entries;
};

// Kind 3, the only kind: every attribute of the table must be present in the
// subject with exactly the listed value; others may be present too.
constexpr u32 POLICY_EVERY_ATTRIBUTE = 3;

struct PublisherPolicy {
  u32 kind;
  const PolicyTable* table;
};

// The loader's own policy: CN and O the publisher's name, C its country, set
// when the loader is built. Constant data.
extern const PublisherPolicy kBuiltinPublisherPolicy;

// Whether `subject` satisfies the table: every rule equal, with or without
// further attributes (match_name says MATCH_EXACT or MATCH_EXTRA).
[[nodiscard]] bool subject_meets_policy(const PolicyTable& table, const Asn1Node* subject);

}  // namespace kz
