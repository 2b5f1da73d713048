/*
 * Turns the host's file services into typed calls that count as successful only on RESULT_OK.
 * Results come back through pointers to variables that are preset, so without a host they hold 0
 * or -1 and not stray values. Reading and writing share one helper.
 */
#include "bridge/host_files.h"

namespace kz {

[[nodiscard]] bool host_open_file(const wchar* path, u32 access, u32 disposition,
                                  HostWord& handle) {
  handle = 0;
  return host_call(HOST_OPEN_FILE, reinterpret_cast<HostWord>(path), 0, access, disposition, 0,
                   reinterpret_cast<HostWord>(&handle)) == RESULT_OK;
}

// The host's answer to a close changes nothing: the handle is given up.
void host_close_file(HostWord handle) { (void)host_call(HOST_CLOSE_FILE, handle); }

namespace {
// Reads or writes at the current position; the count comes back as a word.
[[nodiscard]] bool transfer(u32 service, HostWord handle, const void* buffer, u32 count,
                            u32& done) {
  // The host stores a pointer-sized word, so a local of that size receives the count before it is
  // narrowed to 32 bits.
  HostWord moved = 0;
  bool ok = host_call(service, handle, reinterpret_cast<HostWord>(buffer), count,
                      static_cast<HostWord>(-1), static_cast<HostWord>(-1),
                      reinterpret_cast<HostWord>(&moved)) == RESULT_OK;
  // Set on failure too: to what the host stored, or to 0 if it stored nothing.
  done = static_cast<u32>(moved);
  return ok;
}
}  // namespace

[[nodiscard]] bool host_read_file(HostWord handle, void* buffer, u32 count, u32& done) {
  return transfer(HOST_READ_FILE, handle, buffer, count, done);
}

[[nodiscard]] bool host_write_file(HostWord handle, const void* buffer, u32 count, u32& done) {
  return transfer(HOST_WRITE_FILE, handle, buffer, count, done);
}

[[nodiscard]] bool host_seek_file(HostWord handle, i64 offset, u32 origin, i64& position) {
  position = -1;
  // The offset travels as two 32-bit words, low one first: 0x100000010 goes as 0x10 and 1. The
  // unsigned copy keeps the sign out of the shift, so -1 goes as 0xFFFFFFFF twice.
  const u64 words = static_cast<u64>(offset);
  return host_call(HOST_SEEK_FILE, handle, static_cast<HostWord>(words & 0xFFFFFFFFu),
                   static_cast<HostWord>(words >> 32), origin,
                   reinterpret_cast<HostWord>(&position)) == RESULT_OK;
}

[[nodiscard]] bool host_file_size(HostWord handle, i64& size) {
  size = -1;
  return host_call(HOST_FILE_SIZE, handle, reinterpret_cast<HostWord>(&size)) == RESULT_OK;
}

[[nodiscard]] bool file_exists(const wchar* path) {
  HostWord handle;
  if (!host_open_file(path, ACCESS_PROBE, DISPOSITION_EXISTING, handle)) return false;
  i64 size = 0;
  const bool sized = host_file_size(handle, size);
  // Closed before the result is judged, so the handle is given up even when the size query fails.
  host_close_file(handle);
  return sized && size > 0;
}

}  // namespace kz
