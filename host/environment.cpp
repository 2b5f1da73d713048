// The host's answers about itself: version (2023), entropy (2040, 2045),
// exception guard registration (2064, 2410), file verification (2065), the
// device record (2780) and the loader probe (3023).

#include <cstring>
#include <map>
#include <mutex>

#include "host/services.h"

namespace sim {
namespace {

// The device record the host hands out: word 1 is the device object.
struct DeviceRecord {
  HostWord reserved;
  HostWord device_object;
  HostWord more[6];
};

// A stand-in device object: something with an address the work item routines know.
char g_device_object[64];

struct EnvironmentState {
  std::mutex mu;
  std::optional<HostVersion> version = HostVersion{};
  std::optional<std::uint64_t> entropy;
  std::uint64_t entropy_state = 0x9E3779B97F4A7C15ull;
  std::map<std::uint32_t, ResultCode> guard_answers;
  std::optional<HostWord> guard_replacement;
  std::optional<HostWord> filter_replacement;
  std::vector<GuardRegistration> registrations;
  ResultCode verify_answer = kz::RESULT_UNSUPPORTED;
  std::vector<std::string> verified;
  bool device_available = true;
  DeviceRecord device{0, reinterpret_cast<HostWord>(g_device_object), {}};
  ResultCode probe_answer = kz::RESULT_UNSUPPORTED;
};

EnvironmentState& state() {
  static EnvironmentState s;
  return s;
}

std::uint64_t next_entropy(EnvironmentState& s) {
  if (s.entropy) return *s.entropy;
  std::uint64_t z = (s.entropy_state += 0x9E3779B97F4A7C15ull);  // splitmix64
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

HostWord default_device_object() { return reinterpret_cast<HostWord>(g_device_object); }

void reset_environment() {
  EnvironmentState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.version = HostVersion{};
  s.entropy.reset();
  s.entropy_state = 0x9E3779B97F4A7C15ull;
  s.guard_answers.clear();
  s.guard_replacement.reset();
  s.filter_replacement.reset();
  s.registrations.clear();
  s.verify_answer = kz::RESULT_UNSUPPORTED;
  s.verified.clear();
  s.device_available = true;
  s.device = DeviceRecord{};
  s.device.device_object = default_device_object();
  s.probe_answer = kz::RESULT_UNSUPPORTED;
}

void set_host_version(std::optional<HostVersion> version) {
  std::lock_guard<std::mutex> g(state().mu);
  state().version = version;
}

void set_entropy(std::optional<std::uint64_t> value) {
  std::lock_guard<std::mutex> g(state().mu);
  state().entropy = value;
}

void set_guard_answer(std::uint32_t mode, ResultCode answer) {
  std::lock_guard<std::mutex> g(state().mu);
  state().guard_answers[mode] = answer;
}

void set_guard_replacement(std::optional<HostWord> handler) {
  std::lock_guard<std::mutex> g(state().mu);
  state().guard_replacement = handler;
}

void set_filter_replacement(std::optional<HostWord> filter) {
  std::lock_guard<std::mutex> g(state().mu);
  state().filter_replacement = filter;
}

std::vector<GuardRegistration> guard_registrations() {
  std::lock_guard<std::mutex> g(state().mu);
  return state().registrations;
}

void set_verify_answer(ResultCode answer) {
  std::lock_guard<std::mutex> g(state().mu);
  state().verify_answer = answer;
}

std::vector<std::string> verified_paths() {
  std::lock_guard<std::mutex> g(state().mu);
  return state().verified;
}

void set_device_object(std::optional<HostWord> device_object) {
  std::lock_guard<std::mutex> g(state().mu);
  state().device_available = device_object.has_value();
  state().device.device_object = device_object.value_or(0);
}

void set_probe_answer(ResultCode answer) {
  std::lock_guard<std::mutex> g(state().mu);
  state().probe_answer = answer;
}

// Eight bytes: major (16 bits), minor (8), one spare byte, build (16), two spare.
ResultCode svc_version(const Args& a) {
  auto* out = a.ptr<unsigned char>(0);
  if (!out) return kz::RESULT_BAD_ARGUMENT;
  EnvironmentState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (!s.version) return kz::RESULT_UNSUPPORTED;
  unsigned char record[8] = {};
  record[0] = static_cast<unsigned char>(s.version->major);
  record[1] = static_cast<unsigned char>(s.version->major >> 8);
  record[2] = s.version->minor;
  record[4] = static_cast<unsigned char>(s.version->build);
  record[5] = static_cast<unsigned char>(s.version->build >> 8);
  std::memcpy(out, record, sizeof record);
  return kz::RESULT_OK;
}

ResultCode svc_entropy_32(const Args& a) {
  auto* out = a.ptr<std::uint32_t>(0);
  if (!out) return kz::RESULT_BAD_ARGUMENT;
  std::lock_guard<std::mutex> g(state().mu);
  *out = static_cast<std::uint32_t>(next_entropy(state()));
  return kz::RESULT_OK;
}

ResultCode svc_entropy_64(const Args& a) {
  auto* out = a.ptr<std::uint64_t>(0);
  if (!out) return kz::RESULT_BAD_ARGUMENT;
  std::lock_guard<std::mutex> g(state().mu);
  *out = next_entropy(state());
  return kz::RESULT_OK;
}

// Slots hold one machine word (a 32-bit address in the kernel).
ResultCode svc_exchange_filter(const Args& a) {
  auto* slot = a.ptr<HostWord>(1);
  if (!slot) return kz::RESULT_BAD_ARGUMENT;
  EnvironmentState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.registrations.push_back(
      {kz::HOST_EXCHANGE_FILTER, static_cast<kz::u32>(a.word(0)), a.word(1), *slot});
  if (s.filter_replacement) *slot = *s.filter_replacement;
  return kz::RESULT_OK;
}

ResultCode svc_register_guard(const Args& a) {
  auto* slot = a.ptr<HostWord>(1);
  if (!slot) return kz::RESULT_BAD_ARGUMENT;
  EnvironmentState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  const auto mode = static_cast<std::uint32_t>(a.word(0));
  s.registrations.push_back({kz::HOST_REGISTER_GUARD, mode, a.word(1), *slot});
  auto it = s.guard_answers.find(mode);
  const ResultCode answer = it == s.guard_answers.end() ? kz::RESULT_OK : it->second;
  if (answer == kz::RESULT_OK && s.guard_replacement) *slot = *s.guard_replacement;
  return answer;
}

ResultCode svc_verify_file(const Args& a) {
  EnvironmentState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.verified.push_back(narrow(a.ptr<const kz::wchar>(0)));
  return s.verify_answer;
}

ResultCode svc_device_context(const Args& a) {
  auto* out = a.ptr<DeviceRecord*>(0);
  if (!out) return kz::RESULT_BAD_ARGUMENT;
  EnvironmentState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (!s.device_available) return kz::RESULT_UNSUPPORTED;
  *out = &s.device;
  return kz::RESULT_OK;
}

ResultCode svc_probe_loader(const Args&) {
  std::lock_guard<std::mutex> g(state().mu);
  return state().probe_answer;
}

}  // namespace sim
