#pragma once
// Instants of the certificate code, and ASN.1 UTCTime / GeneralizedTime text
// turned into them.

#include "bridge/host_time.h"

namespace kz {

struct Asn1Node;

// Seconds since 1970-01-01 00:00:00 UTC; TIME_NONE means no time set.
using Time = i64;
constexpr Time TIME_NONE = -1;

// Reads `input` as laid out by `pattern`, a text of field letters: one run
// each of y (year), M (month), d (day), H (hour), m (minute), s (second) and Z
// (zone), e.g. "yyyyMMddHHmmssZ". A fraction of a second may follow the
// seconds ('.' or ',' and up to three significant digits). False for a
// malformed pattern, malformed input, or a date outside 1970 to 3000.
[[nodiscard]] bool parse_pattern(const char* pattern, const u8* input, i32 length, Time* out);

// The content of a UTCTime or GeneralizedTime, its format chosen by its length
// alone: 11 "yyMMddHHmmZ", 13 or 17 "yyMMddHHmmssZ", 15 "yyyyMMddHHmmssZ".
[[nodiscard]] bool parse_time_text(const u8* text, i32 length, Time* out);
// The same for the content of an ASN.1 node (its tag is not examined).
[[nodiscard]] bool parse_time(const Asn1Node& node, Time* out);

// The built-in conversion of fields read as UTC, used when the host cannot
// convert: 64-bit, for the years 1970 to 3000; false outside them. A month
// outside 0 to 11 is carried into the year first.
[[nodiscard]] bool fields_to_seconds(const TimeFields& fields, Time* out);

// The host's conversion (service 2010), with fields_to_seconds when the host
// is missing or refuses.
[[nodiscard]] bool convert_fields(const TimeFields& fields, Time* out);

}  // namespace kz
