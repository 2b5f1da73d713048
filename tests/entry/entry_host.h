#pragma once
// The simulator as the host of the host-bridge tests: what they read from its
// call log, the kernel routines they hand it, and a second host for a start
// with another callback.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "bridge/host_services.h"
#include "host/simulator.h"

namespace kz_test {

// A routine of the test's own as service 703 hands it out.
template <class Fn>
kz::HostWord routine_word(Fn* routine) {
  return reinterpret_cast<kz::HostWord>(routine);
}

// Codes of the calls logged since the last clear, in order.
std::vector<kz::u32> logged_codes();
// Names asked for through service 703, in order.
std::vector<std::string> resolved_names();

// The simulator behind another address, keeping the codes that came through
// it. One at a time.
class SecondHost {
 public:
  SecondHost();
  ~SecondHost();
  SecondHost(const SecondHost&) = delete;
  SecondHost& operator=(const SecondHost&) = delete;

  kz::HostServiceFn callback() const;
  const std::vector<kz::u32>& codes() const { return codes_; }
  std::size_t count(kz::u32 code) const;

 private:
  std::vector<kz::u32> codes_;
};

}  // namespace kz_test
