/*
 * Passes clock and calendar requests to the host, which writes straight into the caller's
 * variables. Nothing is preset here, so the outputs mean something only after a true result.
 */
#include "bridge/host_time.h"

#include "bridge/host_services.h"

namespace kz {

[[nodiscard]] bool host_current_time(u64& seconds) {
  return host_call(HOST_CURRENT_TIME, reinterpret_cast<HostWord>(&seconds)) == RESULT_OK;
}

[[nodiscard]] bool host_time_to_fields(u32 seconds, TimeFields& fields) {
  return host_call(HOST_TIME_TO_FIELDS, seconds, 0, 0, reinterpret_cast<HostWord>(&fields)) ==
         RESULT_OK;
}

[[nodiscard]] bool host_fields_to_time(const TimeFields& fields, i64& seconds) {
  return host_call(HOST_FIELDS_TO_TIME, reinterpret_cast<HostWord>(&fields), 0,
                   reinterpret_cast<HostWord>(&seconds)) == RESULT_OK;
}

}  // namespace kz
