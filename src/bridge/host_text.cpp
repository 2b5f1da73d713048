/*
 * Hands a narrow text to the host's conversion service; count is cleared first, so it reads 0 when
 * there is no host.
 */
#include "bridge/host_text.h"

#include "bridge/host_services.h"

namespace kz {

[[nodiscard]] bool host_narrow_to_wide(const char* narrow, wchar* wide, u32 capacity,
                                       HostWord& count) {
  count = 0;
  return host_call(HOST_NARROW_TO_WIDE, reinterpret_cast<HostWord>(narrow),
                   static_cast<HostWord>(-1), reinterpret_cast<HostWord>(wide), capacity, 0,
                   reinterpret_cast<HostWord>(&count)) == RESULT_OK;
}

}  // namespace kz
