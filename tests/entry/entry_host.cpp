/*
 * Reads the simulator's call log back as codes and routine names, and puts a second service
 * address in front of the same simulator. The g_second_codes pointer ties that address to a
 * SecondHost: the constructor points it at the object's list, the callback appends to it before
 * forwarding, and the destructor clears it.
 */
#include "tests/entry/entry_host.h"

#include <algorithm>
#include <cstdarg>

namespace kz_test {
namespace {

std::vector<kz::u32>* g_second_codes = nullptr;

// Passes the call on in the form it came, after noting its code.
kz::ResultCode second_host_service(kz::u32 code, ...) {
  va_list args;
  va_start(args, code);
  kz::HostWord w[8];
  const bool packed = (code & kz::SERVICE_PACKED) != 0;
  if (packed)
    w[0] = va_arg(args, kz::HostWord);
  else
    for (kz::HostWord& word : w) word = va_arg(args, kz::HostWord);
  va_end(args);
  if (g_second_codes) g_second_codes->push_back(code & ~kz::SERVICE_PACKED);
  if (packed) return sim::sim_service(code, w[0]);
  return sim::sim_service(code, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
}

}  // namespace

std::vector<kz::u32> logged_codes() {
  std::vector<kz::u32> codes;
  for (const sim::Call& c : sim::call_log()) codes.push_back(c.code);
  return codes;
}

std::vector<std::string> resolved_names() {
  std::vector<std::string> names;
  // The log keeps the address of a name, not its text, so the names must still be in memory when
  // this runs.
  for (const sim::Call& c : sim::call_log())
    if (c.code == kz::HOST_RESOLVE_ROUTINE && !c.words.empty())
      names.push_back(reinterpret_cast<const char*>(c.words[0]));
  return names;
}

SecondHost::SecondHost() { g_second_codes = &codes_; }

SecondHost::~SecondHost() { g_second_codes = nullptr; }

kz::HostServiceFn SecondHost::callback() const { return second_host_service; }

std::size_t SecondHost::count(kz::u32 code) const {
  return static_cast<std::size_t>(std::count(codes_.begin(), codes_.end(), code));
}

}  // namespace kz_test
