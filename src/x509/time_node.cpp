/*
 * Hands a node's content bytes and length to the text parser.
 */
#include "asn1/asn1_node.h"
#include "x509/time_value.h"

namespace kz {

[[nodiscard]] bool parse_time(const Asn1Node& node, Time* out) {
  return parse_time_text(node.content.data(), node.content.length(), out);
}

}  // namespace kz
