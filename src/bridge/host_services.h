#pragma once
// Host service codes, and the words some of them take. The typed wrappers
// live beside them: host_memory, host_files, host_text, host_time, host_locks.

#include "bridge/host_call.h"

namespace kz {

enum : u32 {
  HOST_OPEN_FILE = 3,
  HOST_READ_FILE = 4,
  HOST_WRITE_FILE = 5,
  HOST_SEEK_FILE = 6,
  HOST_CLOSE_FILE = 7,
  HOST_FILE_SIZE = 8,
  HOST_FIND_OPEN = 10,
  HOST_FIND_NEXT = 11,
  HOST_FIND_CLOSE = 12,
  HOST_ALLOC = 100,
  HOST_FREE = 101,
  HOST_REALLOC = 102,
  HOST_NARROW_TO_WIDE = 600,
  HOST_WIDE_TO_NARROW = 601,
  HOST_TO_LOWER = 602,
  HOST_TO_UPPER = 603,
  HOST_RESOLVE_ROUTINE = 703,
  HOST_CURRENT_TIME = 2002,
  HOST_TIME_TO_FIELDS = 2003,
  HOST_FIELDS_TO_TIME = 2010,
  HOST_VERSION = 2023,
  HOST_ENTROPY_32 = 2040,
  HOST_ENTROPY_64 = 2045,
  HOST_EXCHANGE_FILTER = 2064,
  HOST_VERIFY_FILE = 2065,
  HOST_LOCK_CREATE = 2110,
  HOST_LOCK_ACQUIRE = 2111,
  HOST_LOCK_RELEASE = 2112,
  HOST_LOCK_DESTROY = 2113,
  HOST_REGISTER_GUARD = 2410,
  HOST_DEVICE_CONTEXT = 2780,
  HOST_PROBE_LOADER = 3023,
};

// Access and disposition words of service 3 (open file).
enum : u32 {
  ACCESS_READ = 1,
  ACCESS_WRITE = 2,
  ACCESS_PROBE = 16,
  ACCESS_MAP = 0x101,
  ACCESS_VERIFY = 0x120001,
  DISPOSITION_CREATE = 2,
  DISPOSITION_EXISTING = 3,
};

}  // namespace kz
