/*
 * Answers host service calls from what a test has scripted. The callback type carries no object
 * pointer, so a FakeHost enters itself in one of two slots, and the host_slot function for that
 * slot finds it there. call_slot turns both calling forms into one word array for serve(), which
 * records the call and then tries the hook, the fixed answers, the simulator and the built-in
 * answers in that order. A call to a slot whose host is gone gets RESULT_NO_HOST.
 */
#include "tests/entry/fake_host.h"

#include <cstdarg>
#include <cstring>

#include "host/simulator.h"

namespace kz_test {
namespace {

constexpr int kWords = 8;
FakeHost* g_hosts[2] = {nullptr, nullptr};

ResultCode call_slot(int slot, u32 code, va_list args) {
  HostWord unpacked[kWords];
  const HostWord* words;
  if (code & kz::SERVICE_PACKED) {
    words = va_arg(args, const HostWord*);
  } else {
    // All eight words are read whatever the service needs, so an unpacked caller must pass eight
    // of full width.
    for (HostWord& w : unpacked) w = va_arg(args, HostWord);
    words = unpacked;
  }
  FakeHost* host = g_hosts[slot];
  if (!host) return kz::RESULT_NO_HOST;
  return host->serve(code, words);
}

// Each instantiation has an address of its own, which lets two live hosts be told apart by their
// callbacks.
template <int Slot>
ResultCode host_slot(u32 code, ...) {
  va_list args;
  va_start(args, code);
  ResultCode r = call_slot(Slot, code, args);
  va_end(args);
  return r;
}

bool delegated_to_simulator(u32 code) {
  switch (code) {
    case kz::HOST_ALLOC:
    case kz::HOST_FREE:
    case kz::HOST_REALLOC:
    case kz::HOST_LOCK_CREATE:
    case kz::HOST_LOCK_ACQUIRE:
    case kz::HOST_LOCK_RELEASE:
    case kz::HOST_LOCK_DESTROY:
      return true;
    default:
      return false;
  }
}

template <class T>
void put(HostWord address, T value) {
  std::memcpy(reinterpret_cast<void*>(address), &value, sizeof value);
}

}  // namespace

FakeHost::FakeHost(int slot) : slot_(slot) { g_hosts[slot_] = this; }

FakeHost::~FakeHost() { g_hosts[slot_] = nullptr; }

kz::HostServiceFn FakeHost::callback() const { return slot_ == 0 ? host_slot<0> : host_slot<1>; }

std::vector<u32> FakeHost::codes() const {
  std::vector<u32> out;
  for (const Call& c : calls) out.push_back(c.code & ~kz::SERVICE_PACKED);
  return out;
}

size_t FakeHost::count(u32 code) const {
  size_t n = 0;
  for (u32 c : codes()) n += c == code;
  return n;
}

std::vector<std::string> FakeHost::resolved_names() const {
  std::vector<std::string> names;
  for (const Call& c : calls)
    if ((c.code & ~kz::SERVICE_PACKED) == kz::HOST_RESOLVE_ROUTINE && !c.words.empty())
      names.push_back(reinterpret_cast<const char*>(c.words[0]));
  return names;
}

ResultCode FakeHost::serve(u32 code, const HostWord* words) {
  // Eight words are copied whatever the code, so a packed caller's array must be at least that
  // long.
  calls.push_back({code, words ? std::vector<HostWord>(words, words + kWords)
                               : std::vector<HostWord>()});
  u32 plain = code & ~kz::SERVICE_PACKED;
  if (hook) {
    if (auto r = hook(plain, words)) return *r;
  }
  // Fixed answers come before the address check, so a scripted code is answered even when the word
  // array is missing.
  if (auto it = answers.find(plain); it != answers.end()) return it->second;
  if (!words) return kz::RESULT_BAD_ARGUMENT;
  // The packed flag is set again because words is an array by now, whichever form the caller used.
  if (delegated_to_simulator(plain)) return sim::sim_service(plain | kz::SERVICE_PACKED, words);
  switch (plain) {
    case kz::HOST_RESOLVE_ROUTINE: {
      auto it = routines.find(reinterpret_cast<const char*>(words[0]));
      if (it == routines.end()) return kz::RESULT_NOT_FOUND;
      put(words[1], it->second);
      return kz::RESULT_OK;
    }
    case kz::HOST_VERSION: {
      if (!version) return kz::RESULT_UNSUPPORTED;
      // Major fills bytes 0 and 1, minor byte 2, and build starts at byte 4. The default 10, 0,
      // 19045 gives 0A 00 00 00 65 4A 00 00 on x86.
      unsigned char record[8] = {};
      std::memcpy(record, &version->major, 2);
      record[2] = version->minor;
      std::memcpy(record + 4, &version->build, 2);
      std::memcpy(reinterpret_cast<void*>(words[0]), record, sizeof record);
      return kz::RESULT_OK;
    }
    case kz::HOST_CURRENT_TIME:
      // The time and the entropy words are constants, so every run sees the same values.
      put<std::uint64_t>(words[0], 0x0000000065000000ull);
      return kz::RESULT_OK;
    case kz::HOST_ENTROPY_64:
      put<std::uint64_t>(words[0], 0x1234567887654321ull);
      return kz::RESULT_OK;
    case kz::HOST_ENTROPY_32:
      put<std::uint32_t>(words[0], 0x0BADF00Du);
      return kz::RESULT_OK;
    case kz::HOST_REGISTER_GUARD:
    case kz::HOST_EXCHANGE_FILTER:
      return kz::RESULT_OK;
    default:
      return kz::RESULT_UNSUPPORTED;
  }
}

}  // namespace kz_test
