#pragma once
// The content octets of the element inside an explicit [0] wrapper, delimited
// by the tree parser: the bytes a signature's digest covers are exactly the
// bytes that are then parsed and interpreted.

#include "runtime/byte_view.h"

namespace kz {

// out becomes the content octets of the wrapper's first element, a window of
// `wrapped` (for an indefinite-form element: through its end-of-contents
// octets). False when the input is no [0] that the parser reads within its
// limits, holds no element, or an indefinite form at either level lacks its
// end-of-contents octets.
[[nodiscard]] bool locate_wrapped_content(const ByteView& wrapped, ByteView& out);

}  // namespace kz
