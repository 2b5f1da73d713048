#include "verify/image_reader.h"

#include "bridge/host_files.h"

namespace kz {
namespace {

// Without a handle or a host there is nobody to ask: fail before any call.
[[nodiscard]] bool can_call_host(HostWord handle) {
  return handle != 0 && active_host() != nullptr;
}

}  // namespace

HostFileReader::~HostFileReader() {
  if (handle_ == 0) return;
  host_close_file(handle_);
  handle_ = 0;
}

i32 HostFileReader::read(void* buffer, u32 length) {
  if (!can_call_host(handle_)) return -1;
  u32 done = 0;
  if (!host_read_file(handle_, buffer, length, done)) return -1;
  return static_cast<i32>(done);
}

i64 HostFileReader::seek(i64 offset, u32 origin) {
  if (!can_call_host(handle_)) return -1;
  i64 position = -1;
  if (!host_seek_file(handle_, offset, origin, position)) return -1;
  return position;
}

i64 HostFileReader::size() {
  if (!can_call_host(handle_)) return -1;
  i64 size = -1;
  if (!host_file_size(handle_, size)) return -1;
  return size;
}

}  // namespace kz
