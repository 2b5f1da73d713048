// Runs the real DLL: every call into it goes through the kernel stack.

#include "host/dll_runner.h"

#include <cstring>

#include "host/image_routines.h"
#include "host/kernel_stack.h"

namespace sim {

DllRunner::DllRunner(const std::string& dll_path) {
  image_ = PeImage::map_file(dll_path, &error_);
  if (!image_) return;
  entry_ = reinterpret_cast<EntryFn>(image_->find_export("module_init_entry"));
  if (!entry_) error_ = "no module_init_entry export in " + dll_path;
}

DllRunner::~DllRunner() {
  if (image_) report_work_in_image(image_->base(), image_->size(), "loader image unmapped");
}

template <class F>
std::uint32_t DllRunner::on_kernel(F&& f) {
  std::uint32_t result = 0;
  auto call = [&] { result = f(); };
  const std::size_t used = run_on_kernel_stack(call);
  if (used > high_water_) high_water_ = used;
  return result;
}

std::uint32_t DllRunner::init(std::uint32_t reason, std::uint32_t out, std::uint32_t data,
                              std::uint32_t data_size, std::uint32_t host_callback,
                              std::uint32_t flags, std::uint32_t record) {
  if (!entry_) return kz::RESULT_FAILED;
  return on_kernel(
      [&] { return entry_(reason, out, data, data_size, host_callback, flags, record); });
}

std::uint32_t DllRunner::start(std::uint32_t flags) { return start_with(sim_service, flags); }

std::uint32_t DllRunner::start_with(kz::HostServiceFn host, std::uint32_t flags) {
  std::uint32_t out = 0;
  const std::uint32_t result = init(0, reinterpret_cast<std::uintptr_t>(&out), 0, 0,
                                    reinterpret_cast<std::uintptr_t>(host), flags, 0);
  if (result == kz::RESULT_OK) interface_ = out;
  return result;
}

std::uint32_t DllRunner::stop() { return init(1, 0, 0, 0, 0, 0, 0); }

std::uint32_t DllRunner::interface_word(int index) const {
  if (!interface_ || index < 0 || index > 3) return 0;
  std::uint32_t v;
  std::memcpy(
      &v, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(interface_) + 4u * index), 4);
  return v;
}

DllRunner::ServiceFn DllRunner::loader_service() const {
  return reinterpret_cast<ServiceFn>(static_cast<std::uintptr_t>(interface_word(2)));
}

std::uint32_t DllRunner::service(std::uint32_t code, std::initializer_list<std::uint32_t> words) {
  ServiceFn fn = loader_service();
  if (!fn) return kz::RESULT_NO_HOST;
  std::uint32_t w[8] = {};
  std::size_t n = 0;
  for (std::uint32_t v : words)
    if (n < 8) w[n++] = v;
  // cdecl: the callee reads what it needs; the caller removes all eight.
  return on_kernel([&] { return fn(code, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]); });
}

std::uint32_t DllRunner::service_packed(std::uint32_t code, const std::uint32_t* words) {
  ServiceFn fn = loader_service();
  if (!fn) return kz::RESULT_NO_HOST;
  return on_kernel(
      [&] { return fn(code | kz::SERVICE_PACKED, reinterpret_cast<std::uintptr_t>(words)); });
}

std::vector<std::string> DllRunner::problems() {
  std::vector<std::string> out = leak_report();
  for (auto& line : lock_errors()) out.push_back("lock misuse: " + line);
  for (auto& line : faults()) out.push_back("host fault: " + line);
  if (live_locks() != 0) out.push_back("locks left alive: " + std::to_string(live_locks()));
  return out;
}

}  // namespace sim
