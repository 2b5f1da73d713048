#pragma once
// DER DigestInfo (RFC 8017): SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING }.

#include "bridge/types.h"
#include "runtime/byte_view.h"

namespace kz {

// The digest algorithm's identifier in dotted form; null for numbers without one.
const char* digest_algorithm_oid(i32 algorithm);

// Encodes the DigestInfo of `digest` for `algorithm` into `out`. Fails for an
// algorithm without an identifier or on allocation failure.
[[nodiscard]] bool encode_digest_info(i32 algorithm, const ByteView& digest, ByteView& out);

}  // namespace kz
