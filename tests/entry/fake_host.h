#pragma once
// A scripted host for tests of the host bridge: records every call, answers
// by code, resolves kernel routine names from a table, and passes memory and
// lock services to the simulator so leaks and lock misuse are still caught.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "entry/bridge/host_services.h"

namespace kz_test {

using kz::HostWord;
using kz::ResultCode;
using kz::u32;

struct Call {
  u32 code;  // packed bit included
  std::vector<HostWord> words;  // empty for a packed call without an address
};

class FakeHost {
 public:
  // Two hosts can be live at once (a restart with another callback).
  explicit FakeHost(int slot = 0);
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  kz::HostServiceFn callback() const;

  // Fixed answers by code (no effect beyond the result).
  std::map<u32, ResultCode> answers;
  // Service 703.
  std::map<std::string, void*> routines;
  // Service 2023: major, minor, build; nullopt answers 7000.
  struct Version {
    std::uint16_t major;
    std::uint8_t minor;
    std::uint16_t build;
  };
  std::optional<Version> version = Version{10, 0, 19045};
  // Seen first; an answer replaces the default handling.
  std::function<std::optional<ResultCode>(u32 code, const HostWord* words)> hook;

  std::vector<Call> calls;
  std::vector<u32> codes() const;  // packed bit cleared
  size_t count(u32 code) const;
  // Names asked for through service 703, in order.
  std::vector<std::string> resolved_names() const;

  ResultCode serve(u32 code, const HostWord* words);

 private:
  int slot_;
};

}  // namespace kz_test
