// UTCTime and GeneralizedTime text read through a pattern of field letters.

#include "runtime/calendar.h"
#include "runtime/char_class.h"
#include "x509/time_value.h"

namespace kz {
namespace {

enum Field { YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, ZONE, FIELD_COUNT };

constexpr char FIELD_LETTERS[FIELD_COUNT] = {'y', 'M', 'd', 'H', 'm', 's', 'Z'};
// Indexed by Field up to SECOND. Day 31 is only a first limit; check_calendar applies the month's
// own.
constexpr i32 FIELD_MIN[SECOND + 1] = {1970, 1, 1, 0, 0, 0};
constexpr i32 FIELD_MAX[SECOND + 1] = {9999, 12, 31, 23, 59, 59};
// Ten digits fit easily in the u64 that gathers them. Leading zeros let more than three digits
// pass: "0000000999" is 999.
constexpr i32 MAX_FRACTION_DIGITS = 10;
constexpr u64 MAX_FRACTION = 999;
constexpr i32 MAX_ZONE_HOURS = 24;

// A run's position in the pattern is also its offset in the input, because each letter stands for
// one character.
struct Run {
  bool present = false;
  i32 position = 0;
  i32 width = 0;
};

class TimePattern {
 public:
  TimePattern(const u8* input, i32 length) : input_(input), length_(length) {}

  // The order matters: read_pattern fills the runs the others use, read_fraction moves the zone
  // before read_zone looks for it, and check_calendar needs the fields already read.
  [[nodiscard]] bool parse(const char* pattern, Time* out) {
    if (!read_pattern(pattern) || !read_fields() || !read_fraction() || !read_zone() ||
        !check_calendar())
      return false;
    Time value = 0;
    // The fields are converted as if they were UTC and the offset is applied to the seconds:
    // 12:00:00+0200 loses 7200 seconds and becomes 10:00:00. For 'Z' the sign stays 0 and nothing
    // changes.
    if (!convert_fields(fields_, &value)) return false;
    *out = value + zone_sign_ * (3600 * i64(zone_hours_) + 60 * i64(zone_minutes_));
    return true;
  }

 private:
  // Each letter forms at most one run; any other character is an error.
  [[nodiscard]] bool read_pattern(const char* pattern) {
    if (!pattern) return false;
    // "yyMMddHHmmssZ" gives y at 0 and M at 2, each two wide, and so on to s at 10 and Z at 12,
    // one wide.
    for (i32 i = 0; pattern[i] != '\0';) {
      i32 field = field_of(pattern[i]);
      if (field < 0 || runs_[field].present) return false;
      i32 start = i;
      while (pattern[i] == pattern[start]) ++i;
      runs_[field] = Run{true, start, i - start};
    }
    zone_position_ = runs_[ZONE].position;
    return true;
  }

  static i32 field_of(char letter) {
    for (i32 f = 0; f < FIELD_COUNT; ++f)
      if (FIELD_LETTERS[f] == letter) return f;
    return -1;
  }

  // Exactly `width` digits at `position`, inside the input.
  [[nodiscard]] bool read_digits(i32 position, i32 width, i32* value) const {
    // Nine digits stay below 10^9 and fit an i32. Testing position against length_ first keeps the
    // subtraction from going negative.
    if (position < 0 || width <= 0 || width > 9 || position > length_ || width > length_ - position)
      return false;
    i32 v = 0;
    for (i32 i = 0; i < width; ++i) {
      u8 c = input_[position + i];
      if (!is_digit(c)) return false;
      v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
  }

  [[nodiscard]] bool read_fields() {
    // Fields the pattern leaves out keep these values, such as second 0 for an 11-character time.
    i32 values[SECOND + 1] = {0, 1, 1, 0, 0, 0};
    for (i32 f = YEAR; f <= SECOND; ++f) {
      if (!runs_[f].present) continue;
      i32 v = 0;
      if (!read_digits(runs_[f].position, runs_[f].width, &v)) return false;
      // 24 becomes 2024 and 99 becomes 1999; 51 to 69 become 1951 to 1969 and fail the 1970
      // minimum below.
      if (f == YEAR && runs_[f].width == 2) v += v < 51 ? 2000 : 1900;
      if (v < FIELD_MIN[f] || v > FIELD_MAX[f]) return false;
      values[f] = v;
    }
    // TimeFields counts years from 1900 and months from 0, as C's struct tm does.
    fields_.year = values[YEAR] - 1900;
    fields_.month = values[MONTH] - 1;
    fields_.day = values[DAY];
    fields_.hour = values[HOUR];
    fields_.minute = values[MINUTE];
    fields_.second = values[SECOND];
    return true;
  }

  // A fraction may follow the seconds; it shifts the zone to its right.
  [[nodiscard]] bool read_fraction() {
    if (!runs_[SECOND].present) return true;
    i32 position = runs_[SECOND].position + runs_[SECOND].width;
    if (position >= length_ || (input_[position] != '.' && input_[position] != ',')) return true;
    i32 digits = 0;
    u64 value = 0;
    // An eleventh digit is left where the zone is expected, and read_zone refuses it.
    while (digits < MAX_FRACTION_DIGITS && position + 1 + digits < length_ &&
           is_digit(input_[position + 1 + digits])) {
      value = value * 10 + (input_[position + 1 + digits] - '0');
      ++digits;
    }
    if (digits > 0 && value > MAX_FRACTION) return false;
    fields_.fraction = static_cast<i32>(value);
    // In "240102030405.123Z" the zone moves from 12 by three digits and the point to 16, where the
    // Z stands.
    zone_position_ += digits + 1;
    return true;
  }

  // 'Z', or a sign with two hour digits and optionally the minutes "00".
  // The zone ends the text: bytes behind it belong to no time.
  [[nodiscard]] bool read_zone() {
    if (!runs_[ZONE].present) return true;
    if (zone_position_ < 0 || zone_position_ >= length_) return false;
    u8 c = input_[zone_position_];
    if (c == 'Z') return zone_position_ + 1 == length_;
    if (c != '+' && c != '-') return false;
    i32 hours = 0;
    if (!read_digits(zone_position_ + 1, 2, &hours) || hours > MAX_ZONE_HOURS) return false;
    // In "240102030405+0200" the sign is at 12, so end is 15; the minutes move it to 17, the
    // length of the text.
    i32 end = zone_position_ + 3;
    if (end < length_ && is_digit(input_[end])) {
      i32 minutes = 0;
      if (!read_digits(end, 2, &minutes) || minutes != 0) return false;
      end += 2;
    }
    if (end != length_) return false;
    // Local time minus the offset is UTC.
    zone_sign_ = c == '-' ? 1 : -1;
    zone_hours_ = hours;
    return true;
  }

  // Rejects 31 April, or 29 February in a common year, which the limits per field let through.
  [[nodiscard]] bool check_calendar() const {
    i32 year = fields_.year + 1900;
    if (year > CALENDAR_LAST_YEAR) return false;
    return fields_.day <= days_in_month(year, fields_.month + 1);
  }

  const u8* input_;
  i32 length_;
  Run runs_[FIELD_COUNT];
  i32 zone_position_ = 0;
  TimeFields fields_{};
  i32 zone_sign_ = 0;
  i32 zone_hours_ = 0;
  i32 zone_minutes_ = 0;
};

}  // namespace

[[nodiscard]] bool parse_pattern(const char* pattern, const u8* input, i32 length, Time* out) {
  if (!input || length < 0 || !out) return false;
  return TimePattern(input, length).parse(pattern, out);
}

[[nodiscard]] bool parse_time_text(const u8* text, i32 length, Time* out) {
  const char* pattern = nullptr;
  switch (length) {
    case 11:
      pattern = "yyMMddHHmmZ";
      break;
    case 13:
    // Seventeen characters are the same layout with an offset such as +0200 in place of the Z, or
    // with a fraction such as .123 before it.
    case 17:
      pattern = "yyMMddHHmmssZ";
      break;
    case 15:
      pattern = "yyyyMMddHHmmssZ";
      break;
    default:
      return false;
  }
  return parse_pattern(pattern, text, length, out);
}

}  // namespace kz
