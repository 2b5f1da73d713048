#include "entry/start_steps.h"

#include "bridge/host_services.h"
#include "bridge/host_time.h"
#include "runtime/memory.h"

namespace kz {
namespace {

u32 fold(u64 v) { return u32(v) ^ u32(v >> 32); }

}  // namespace

u32 gather_stack_seed() {
  u64 time = 0, entropy64 = 0;
  u32 entropy32 = 0;
  if (!host_current_time(time)) time = 0;
  if (host_call(HOST_ENTROPY_64, reinterpret_cast<HostWord>(&entropy64)) != RESULT_OK)
    entropy64 = 0;
  if (host_call(HOST_ENTROPY_32, reinterpret_cast<HostWord>(&entropy32)) != RESULT_OK)
    entropy32 = 0;
  return fold(time) ^ fold(entropy64) ^ entropy32;
}

[[nodiscard]] bool host_version_value(u32* value) {
  u8 record[8] = {};
  if (host_call(HOST_VERSION, reinterpret_cast<HostWord>(record)) != RESULT_OK) return false;
  u32 major = u32(record[0]) | u32(record[1]) << 8;
  u32 minor = record[2];
  u32 build = u32(record[4]) | u32(record[5]) << 8;
  *value = (major * 256 + minor) * 65536 + build;  // wraps like the 32-bit original
  return true;
}

[[nodiscard]] bool needs_own_trust_store() {
  u32 version = 0;
  return !host_version_value(&version) || version < HOST_VERIFIES_FILES_FROM;
}

}  // namespace kz
