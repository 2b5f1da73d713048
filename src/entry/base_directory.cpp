#include "entry/base_directory.h"

#include "entry/loader_state.h"
#include "runtime/char_class.h"
#include "runtime/text.h"

namespace kz {
namespace {

// Kept across stops. Written without a lock: the last cell is never written
// and stays 0, so a reader never runs past the buffer.
wchar g_base_directory[PATH_CAPACITY] = {};

}  // namespace

const wchar* base_directory() { return g_base_directory; }

ResultCode svc_set_base_directory(const HostWord* a) {
  const auto* directory = reinterpret_cast<const wchar*>(a[0]);
  usize length = text_length(directory);
  if (length == 0 || !is_path_separator(directory[length - 1])) return RESULT_BAD_ARGUMENT;
  text_copy(g_base_directory, PATH_CAPACITY, directory);
  return RESULT_OK;
}

}  // namespace kz
