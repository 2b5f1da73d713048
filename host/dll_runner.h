#pragma once
// Runs the real kz000k_32.dll inside the simulator: maps it, calls
// module_init_entry and the loader_service it hands back on the 12 KiB kernel
// stack, and reports stack depth, leaks and lock misuse. Several runners may
// hold separate copies of the DLL at once (two loader instances).

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "host/pe_image.h"
#include "host/simulator.h"

namespace sim {

class DllRunner {
 public:
  using EntryFn = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                    std::uint32_t, std::uint32_t, std::uint32_t);
  using ServiceFn = std::uint32_t (*)(std::uint32_t, ...);

  explicit DllRunner(const std::string& dll_path);
  // Unmaps the copy; a work item routine still queued inside it is a fault.
  ~DllRunner();
  bool loaded() const { return entry_ != nullptr; }
  const std::string& error() const { return error_; }
  const PeImage& image() const { return *image_; }

  // module_init_entry with the seven 32-bit arguments, on the kernel stack.
  std::uint32_t init(std::uint32_t reason, std::uint32_t out, std::uint32_t data,
                     std::uint32_t data_size, std::uint32_t host_callback, std::uint32_t flags,
                     std::uint32_t record);
  // Start (reason 0) with the simulator as host; keeps the interface address.
  std::uint32_t start(std::uint32_t flags = 0);
  std::uint32_t start_with(kz::HostServiceFn host, std::uint32_t flags);
  std::uint32_t stop();

  // The interface record the last start wrote, or 0.
  std::uint32_t interface_address() const { return interface_; }
  std::uint32_t interface_word(int index) const;
  ServiceFn loader_service() const;

  // loader_service(code, words...) unpacked, or packed with the words' address.
  std::uint32_t service(std::uint32_t code, std::initializer_list<std::uint32_t> words = {});
  std::uint32_t service_packed(std::uint32_t code, const std::uint32_t* words);

  // Deepest kernel stack use, in bytes, over every call made through this runner.
  std::size_t stack_high_water() const { return high_water_; }

  // Leaks, lock misuse and host faults, one line each (check after the last stop).
  static std::vector<std::string> problems();

 private:
  template <class F>
  std::uint32_t on_kernel(F&& f);

  std::unique_ptr<PeImage> image_;
  EntryFn entry_ = nullptr;
  std::string error_;
  std::uint32_t interface_ = 0;
  std::size_t high_water_ = 0;
};

}  // namespace sim
