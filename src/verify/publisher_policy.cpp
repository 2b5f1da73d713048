/*
 * Reduces match_name's result to yes or no; any other result refuses the subject.
 */
#include "verify/publisher_policy.h"

namespace kz {

bool subject_meets_policy(const PolicyTable& table, const Asn1Node* subject) {
  const i32 r = match_name(subject, table.entries, static_cast<i32>(table.count));
  return r == MATCH_EXACT || r == MATCH_EXTRA;
}

}  // namespace kz
