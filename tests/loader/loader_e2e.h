#pragma once
// End-to-end fixture for the module loader through the real DLL: sample
// modules copied into the root folder under the names the loader looks for,
// and the service calls of a load and its queries.

#include <cstring>
#include <string>

#include "bridge/host_services.h"
#include "bridge/load_flags.h"
#include "bridge/result.h"
#include "host/simulator.h"
#include "loader/module_record.h"
#include "tests/e2e/support/dll_fixture.h"
#include "tests/support/test_times.h"

namespace kz_test {

// The host services a sample module calls to announce its start and its stop.
constexpr std::uint32_t kStartMarker = kz::HOST_ENTROPY_32;
constexpr std::uint32_t kStopMarker = kz::HOST_ENTROPY_64;

// A built sample module (tests/modules) by its build name.
inline std::string sample(const std::string& name) {
  return std::string(KZ_MODULES_DIR) + "/" + name + ".dll";
}

struct Loaded {
  std::uint32_t result;
  std::uint32_t record;
};

class LoaderE2eTest : public kz_test::DllTest {
 protected:
  // A host that verifies module files itself (version 10.3 and up): the
  // loader builds no trust store and asks the host (service 2065). The
  // loader's own verification is tested with signed modules on its own.
  void SetUp() override {
    kz_test::DllTest::SetUp();
    sim::set_host_version(sim::HostVersion{10, 3, 0});
  }

  // Places a sample module as "mods/<file>" (e.g. "kz012k_32.dll").
  void place(const std::string& name, const std::string& file) {
    copy_file(sample(name), "mods/" + file);
  }
  // 3018 with the directory "mods\" (or the base directory when null).
  Loaded load(sim::DllRunner& l, std::uint32_t number, std::uint32_t flags = 0,
              const char16_t* directory = u"mods\\", std::uint32_t service = 0) {
    std::uint32_t record = 0;
    std::uint32_t r = l.service(3018, {number, 0, flags, word(directory), service, word(&record)});
    return {r, record};
  }
  Loaded load(std::uint32_t number, std::uint32_t flags = 0) {
    return load(loader(), number, flags);
  }

  // A copy of the record at an address the loader handed out.
  static kz::ModuleRecord record_at(std::uint32_t address) {
    kz::ModuleRecord record;
    std::memcpy(&record, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)),
                sizeof record);
    return record;
  }
  static std::u16string text_at(std::uint32_t address) {
    std::u16string out;
    const char* p = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(address));
    for (;; p += 2) {
      char16_t c;
      std::memcpy(&c, p, 2);
      if (!c) return out;
      out.push_back(c);
    }
  }
};

// A loader that builds its own trust store (an older host) and is started:
// the host, were it asked to check a file, would accept anything.
class OwnTrustStoreLoadTest : public LoaderE2eTest {
 protected:
  void SetUp() override {
    LoaderE2eTest::SetUp();
    sim::set_host_version(sim::HostVersion{});
    sim::set_verify_answer(0);
    sim::set_current_time(JUNE_2025);
    ASSERT_EQ(start(), 0u);
  }
};

}  // namespace kz_test
