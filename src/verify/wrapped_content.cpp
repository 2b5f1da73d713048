// The wrapped content, read from the parsed wrapper.

#include "verify/wrapped_content.h"

#include "asn1/asn1_node.h"
#include "asn1/asn1_read.h"

namespace kz {

[[nodiscard]] bool locate_wrapped_content(const ByteView& wrapped, ByteView& out) {
  const SharedRef<Asn1Node> wrapper = parse_asn1(wrapped, true);
  if (!wrapper || !with_tag(wrapper.get(), ASN1_CONTEXT_CONSTRUCTED_0)) return false;
  const Asn1Node* inner = wrapper->child(0);
  // An end-of-contents marker as first child means an empty indefinite wrapper, so it counts as no
  // element.
  if (!inner || is_end_of_contents(*inner) || !closed(*wrapper) || !closed(*inner)) return false;
  // Written only on success; a false return leaves out as it was.
  out = inner->content;
  return true;
}

}  // namespace kz
