#pragma once
// Result codes of every service and of module_init_entry.

#include "bridge/types.h"

namespace kz {

using ResultCode = u32;

enum : ResultCode {
  RESULT_OK = 0,
  RESULT_LIST_FAILED = 5000,
  RESULT_FILE_NOT_FOUND = 6002,
  RESULT_UNSUPPORTED = 7000,
  RESULT_FAILED = 7001,
  RESULT_NO_MEMORY = 7002,
  RESULT_BAD_ARGUMENT = 7010,
  RESULT_SIZE_MISMATCH = 7011,
  RESULT_NO_RESOURCES = 7013,
  RESULT_NO_HOST = 7015,
  RESULT_NOT_FOUND = 7016,
};

}  // namespace kz
