// Time services: current time (2002), time to fields (2003), fields to time
// (2010), all UTC on the proleptic Gregorian calendar.

#include <ctime>
#include <mutex>

#include "host/services.h"

namespace sim {
namespace {

// Converts between UTC seconds since 1970 and date fields, and answers what time it is now. Both
// directions split the count into whole days and a rest, and leave the calendar to two day-number
// functions that invert each other. The shared state is an optional pinned time behind a mutex:
// while it is set the current-time service returns it, otherwise the system clock is read.
struct TimeState {
  std::mutex mu;
  std::optional<std::int64_t> now;
};

TimeState& state() {
  static TimeState s;
  return s;
}

// Days since 1970-01-01 of a civil date (month 1-12), for any year.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Years are counted from March, so a leap day comes last and needs no special case; January and
  // February belong to the year before.
  y -= m <= 2;
  // Subtracting 399 makes the truncating division round down, so year -1 falls in era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, std::int64_t& m, std::int64_t& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Removes the leap days before dividing by 365. Day 0 (1970-01-01) has doe 135080: (135080 - 92
  // + 3 - 0) / 365 = 369, then doy 306 and mp 10, which is January 1.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = yoe + era * 400 + (m <= 2);
}

// Rounds down for a positive b, where plain division truncates: -1 over 12 gives -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b) < 0); }

}  // namespace

TimeFields seconds_to_fields(std::int64_t seconds) {
  TimeFields f{};
  const std::int64_t days = floor_div(seconds, 86400);
  // Stays in 0..86399 before 1970 too: second -1 is day -1 with rest 86399, or 23:59:59.
  const std::int64_t rest = seconds - days * 86400;
  std::int64_t y, m, d;
  civil_from_days(days, y, m, d);
  f.field[0] = static_cast<std::int32_t>(rest % 60);
  f.field[1] = static_cast<std::int32_t>(rest / 60 % 60);
  f.field[2] = static_cast<std::int32_t>(rest / 3600);
  f.field[3] = static_cast<std::int32_t>(d);
  f.field[4] = static_cast<std::int32_t>(m - 1);
  f.field[5] = static_cast<std::int32_t>(y - 1900);
  return f;
}

// Months outside 0-11 carry into the year, and the other fields add up, as
// the C library's timegm does.
std::int64_t fields_to_seconds(const TimeFields& f) {
  std::int64_t month = f.field[4];
  // Month -1 carries -1 into the year and becomes month 11 below; month 13 carries 1 and becomes
  // month 1.
  std::int64_t year = 1900 + static_cast<std::int64_t>(f.field[5]) + floor_div(month, 12);
  month -= floor_div(month, 12) * 12;
  const std::int64_t days = days_from_civil(year, month + 1, 1) + f.field[3] - 1;
  return ((days * 24 + f.field[2]) * 60 + f.field[1]) * 60 + f.field[0];
}

void set_current_time(std::optional<std::int64_t> seconds_since_1970) {
  TimeState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.now = seconds_since_1970;
}

void reset_time() { set_current_time(std::nullopt); }

ResultCode svc_current_time(const Args& a) {
  auto* out = a.ptr<std::int64_t>(0);
  if (!out) return kz::RESULT_BAD_ARGUMENT;
  TimeState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  *out = s.now ? *s.now : static_cast<std::int64_t>(std::time(nullptr));
  return kz::RESULT_OK;
}

// The time word is an unsigned 32-bit count (an image's link time).
ResultCode svc_time_to_fields(const Args& a) {
  auto* out = a.ptr<std::int32_t>(3);
  if (!out) return kz::RESULT_BAD_ARGUMENT;
  // Widening after the mask keeps the value positive, so 0x80000000 lands in 2038 and not in 1901.
  const TimeFields f = seconds_to_fields(static_cast<std::int64_t>(a.word(0) & 0xFFFFFFFFu));
  for (int i = 0; i < 10; ++i) out[i] = f.field[i];
  return kz::RESULT_OK;
}

ResultCode svc_fields_to_time(const Args& a) {
  const auto* in = a.ptr<const std::int32_t>(0);
  auto* out = a.ptr<std::int64_t>(2);
  if (!in || !out) return kz::RESULT_BAD_ARGUMENT;
  TimeFields f{};
  for (int i = 0; i < 10; ++i) f.field[i] = in[i];
  *out = fields_to_seconds(f);
  return kz::RESULT_OK;
}

}  // namespace sim
