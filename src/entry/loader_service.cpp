#include "entry/loader_service.h"

#include <stdarg.h>

#include "entry/dispatcher.h"

namespace kz {

extern "C" ResultCode KZ_CDECL loader_service(u32 code, ...) {
  va_list args;
  va_start(args, code);
  const HostWord* words;
  if (code & SERVICE_PACKED) {
    words = va_arg(args, const HostWord*);
    va_end(args);
    return dispatch_service(code & ~SERVICE_PACKED, words);
  }
#if defined(__i386__)
  // The caller's argument words lie in order on the stack, where the list
  // points: serve and forward them in place, however many there are.
  words = reinterpret_cast<const HostWord*>(args);
  va_end(args);
  return dispatch_service(code, words);
#else
  // Hosted 64-bit builds: arguments come in registers; take as many words as
  // a service reads. Callers in those builds pass all of them.
  HostWord copy[8];
  for (HostWord& w : copy) w = va_arg(args, HostWord);
  va_end(args);
  return dispatch_service(code, copy);
#endif
}

}  // namespace kz
