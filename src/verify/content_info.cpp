// PKCS#7 ContentInfo: its type and a view on its [0] content.

#include "verify/content_info.h"

#include "asn1/asn1_read.h"

namespace kz {

[[nodiscard]] SharedRef<ContentInfo> parse_content_info(const ByteView& der, bool expand) {
  SharedRef<ContentInfo> info = make_shared<ContentInfo>();
  if (!info) return info;
  SharedRef<Asn1Node> root = parse_asn1(der, expand);
  if (!root) return SharedRef<ContentInfo>();
  // One or two elements as parsed: in the indefinite form the end-of-contents
  // marker counts as one.
  const i32 count = root->child_count();
  const Asn1Node* type = child_with_tag(*root, 0, ASN1_OBJECT_IDENTIFIER);
  if (!with_tag(root.get(), ASN1_SEQUENCE) || count > 2 || !type || !oid_well_formed(type->content))
    return SharedRef<ContentInfo>();
  info->content_type = type->content;
  if (count == 2) {
    Asn1Node* content = child_with_tag(*root, 1, ASN1_CONTEXT_CONSTRUCTED_0);
    if (!content) return SharedRef<ContentInfo>();
    info->content = get_encoding(*content);
  }
  if (!element_view(*root, info->element)) return SharedRef<ContentInfo>();
  return info;
}

}  // namespace kz
