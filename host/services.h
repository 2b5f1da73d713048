#pragma once
// Internals of the simulator: argument access and the service handlers.

#include <string>

#include "bridge/host_services.h"
#include "host/simulator.h"

namespace sim {

// The argument words of one call, copied out of the caller's variable
// arguments or packed array.
class Args {
 public:
  static constexpr int kMax = 8;
  // Over `count` words at `words` (a service call copies kMax of them).
  explicit Args(const HostWord* words, int count = kMax) : words_(words), count_(count) {}
  // Word i; one the call does not have is not read: a fault, answered as 0.
  HostWord word(int i) const;
  template <class T>
  T* ptr(int i) const {
    return reinterpret_cast<T*>(word(i));
  }

 private:
  const HostWord* words_;
  int count_;
};

// A fault seen in the loader's use of the host (bad free, unknown handle, ...).
void report_fault(const std::string& what);
// Logs a kernel routine call in the call log (when logging is on).
void log_routine_call(const char* routine, std::vector<HostWord> words);

ResultCode svc_alloc(const Args& a);
ResultCode svc_free(const Args& a);
ResultCode svc_realloc(const Args& a);
void reset_memory();
// Blocks still allocated whose allocation came after the given attempt count.
std::vector<std::string> leaks_since(std::size_t attempt_mark);

ResultCode svc_lock_create(const Args& a);
ResultCode svc_lock_acquire(const Args& a);
ResultCode svc_lock_release(const Args& a);
ResultCode svc_lock_destroy(const Args& a);
void reset_locks();

ResultCode svc_open_file(const Args& a);
ResultCode svc_read_file(const Args& a);
ResultCode svc_write_file(const Args& a);
ResultCode svc_seek_file(const Args& a);
ResultCode svc_close_file(const Args& a);
ResultCode svc_file_size(const Args& a);
ResultCode svc_find_open(const Args& a);
ResultCode svc_find_next(const Args& a);
ResultCode svc_find_close(const Args& a);
void reset_files();
std::vector<std::string> open_handle_report();
// True while the host path is mapped as an image (it cannot be overwritten).
void set_image_in_use_check(bool (*in_use)(const std::string& host_path));
bool image_in_use(const std::string& host_path);

ResultCode svc_narrow_to_wide(const Args& a);
ResultCode svc_wide_to_narrow(const Args& a);
ResultCode svc_to_lower(const Args& a);
ResultCode svc_to_upper(const Args& a);

ResultCode svc_current_time(const Args& a);
ResultCode svc_time_to_fields(const Args& a);
ResultCode svc_fields_to_time(const Args& a);
void reset_time();

ResultCode svc_version(const Args& a);
ResultCode svc_entropy_32(const Args& a);
ResultCode svc_entropy_64(const Args& a);
ResultCode svc_exchange_filter(const Args& a);
ResultCode svc_register_guard(const Args& a);
ResultCode svc_verify_file(const Args& a);
ResultCode svc_device_context(const Args& a);
ResultCode svc_probe_loader(const Args& a);
void reset_environment();

ResultCode svc_resolve_routine(const Args& a);
void reset_routines();

// UTF-8 (Latin-1 where a byte is not valid UTF-8) to UTF-16 and back.
std::u16string utf8_to_utf16(const char* text, std::size_t length);
std::string utf16_to_utf8(const kz::wchar* text, std::size_t length);
std::size_t wide_length(const kz::wchar* text);

}  // namespace sim
