#pragma once
// The one way verification reads a module file: read, seek and size on an
// open file. HostFileReader is the implementation on a host file handle.

#include "bridge/host_call.h"
#include "bridge/host_memory.h"

namespace kz {

// Origins of a seek.
constexpr u32 SEEK_FROM_START = 0;
constexpr u32 SEEK_FROM_CURRENT = 1;

class ImageReader : public HostAllocated {
 public:
  virtual ~ImageReader() = default;
  // Reads at the current position and advances it: the count read, or -1.
  [[nodiscard]] virtual i32 read(void* buffer, u32 length) = 0;
  // The new position, or -1.
  [[nodiscard]] virtual i64 seek(i64 offset, u32 origin) = 0;
  // The file's size, or -1.
  [[nodiscard]] virtual i64 size() = 0;
  // The host file handle read from (0: none).
  virtual HostWord handle() const = 0;
};

// Owns a host file handle from its construction on and closes it (service 7)
// when destroyed. Without a handle or without a host callback every
// operation fails without calling the host.
class HostFileReader final : public ImageReader {
 public:
  explicit HostFileReader(HostWord handle) : handle_(handle) {}
  ~HostFileReader() override;
  HostFileReader(const HostFileReader&) = delete;
  HostFileReader& operator=(const HostFileReader&) = delete;

  [[nodiscard]] i32 read(void* buffer, u32 length) override;
  [[nodiscard]] i64 seek(i64 offset, u32 origin) override;
  [[nodiscard]] i64 size() override;
  HostWord handle() const override { return handle_; }

  // Gives the handle up without closing it; the reader then has none.
  HostWord release() {
    HostWord h = handle_;
    handle_ = 0;
    return h;
  }

 private:
  HostWord handle_;
};

}  // namespace kz
