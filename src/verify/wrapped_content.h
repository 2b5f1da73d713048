#pragma once
// The content octets of the element inside an explicit [0] wrapper, read from
// BER headers by hand (either length form, at both levels).

#include "asn1/byte_view.h"

namespace kz {

// out becomes the inner element's content octets, a window of `wrapped`;
// false when the wrapper or its element is malformed or the content does
// not lie inside the wrapper.
[[nodiscard]] bool locate_wrapped_content(const ByteView& wrapped, ByteView& out);

}  // namespace kz
