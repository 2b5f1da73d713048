#pragma once
// The host's file services (3 to 8): open, read, write, close, size.

#include "bridge/host_call.h"
#include "bridge/host_services.h"

namespace kz {

// Path buffers hold this many wide characters, the terminator included.
constexpr int PATH_CAPACITY = 290;

// False when the host does not open the file.
[[nodiscard]] bool host_open_file(const wchar* path, u32 access, u32 disposition, HostWord& handle);
void host_close_file(HostWord handle);
// Reads at the current position; false when the host fails the read.
[[nodiscard]] bool host_read_file(HostWord handle, void* buffer, u32 count, u32& done);
[[nodiscard]] bool host_write_file(HostWord handle, const void* buffer, u32 count, u32& done);

// Moves the file position (origin 0: from the start, 1: from the current
// position) and reports the new one; false when the host refuses.
[[nodiscard]] bool host_seek_file(HostWord handle, i64 offset, u32 origin, i64& position);
// The file's size; false when the host cannot tell.
[[nodiscard]] bool host_file_size(HostWord handle, i64& size);

// Opened for probing, with a size above 0 read as a signed 64-bit number.
[[nodiscard]] bool file_exists(const wchar* path);

}  // namespace kz
