// The kernel routine stand-ins every build has, reached through service 703
// and called with the loader's own slot types.

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/host_services.h"
#include "bridge/kernel_routines.h"
#include "tests/support/host_test.h"

namespace kz_test {
namespace {

using kz::HostWord;

// Checks the simulated kernel routines through the lookup by name that the loader itself uses. A
// test sets up the simulated machine with sim:: calls, such as its version, clock or IRQL, then
// calls a routine through its slot type and compares the result, often as raw bytes at fixed
// offsets. The tests of extended state also read the shared fault list, leak report and call log.
// sim::reset puts that shared state back, so it has to run between cases that each expect a single
// fault.
template <class T>
HostWord w(T* p) {
  return reinterpret_cast<HostWord>(p);
}

// Fn must be a pointer type. A refused lookup gives null, so a caller can test for refusal without
// looking at the status.
template <class Fn>
Fn resolve(const char* name) {
  HostWord address = 0;
  if (kz::host_call(kz::HOST_RESOLVE_ROUTINE, w(name), w(&address)) != kz::RESULT_OK)
    return nullptr;
  return reinterpret_cast<Fn>(address);
}

using Routines = kz::KernelRoutines;

class KernelRoutines : public kz_test::HostTest {};

TEST_F(KernelRoutines, LookupFollowsTheResolvableSet) {
  EXPECT_NE(resolve<void*>("RtlGetVersion"), nullptr);
  EXPECT_EQ(resolve<void*>("NoSuchRoutine"), nullptr);
  sim::resolve_only({"PsGetVersion"});
  EXPECT_EQ(resolve<void*>("RtlGetVersion"), nullptr);
  EXPECT_EQ(resolve<void*>("PsGetVersion"),
            reinterpret_cast<void*>(sim::routine_address("PsGetVersion")));
  // An empty set lets nothing resolve; it does not lift the limit. resolve_all_routines does that.
  sim::resolve_only({});
  EXPECT_EQ(resolve<void*>("PsGetVersion"), nullptr);

  // A test's own routines, and nothing else, until the stand-ins come back.
  int own = 0;
  sim::resolve_to({{"PsGetVersion", reinterpret_cast<kz::HostWord>(&own)}});
  EXPECT_EQ(resolve<void*>("PsGetVersion"), &own);
  EXPECT_EQ(resolve<void*>("RtlGetVersion"), nullptr);
  sim::resolve_all_routines();
  EXPECT_EQ(resolve<void*>("PsGetVersion"),
            reinterpret_cast<void*>(sim::routine_address("PsGetVersion")));
}

TEST_F(KernelRoutines, VersionRecordsOfBothSizes) {
  sim::set_kernel_version({5, 1, 2600});
  auto rtl_get_version = resolve<decltype(Routines::RtlGetVersion)>("RtlGetVersion");
  ASSERT_NE(rtl_get_version, nullptr);
  for (std::uint32_t size : {276u, 284u}) {
    std::uint8_t record[284];
    // The filler shows which bytes the call wrote: after a 276-byte request, byte 276 must still
    // be 0xEE.
    std::memset(record, 0xEE, sizeof record);
    // The first word tells the routine how long a record it was given.
    std::memcpy(record, &size, 4);
    ASSERT_EQ(rtl_get_version(record), kz::STATUS_SUCCESS);
    std::uint32_t v[5];
    std::memcpy(v, record, sizeof v);
    EXPECT_EQ(v[1], 5u);
    EXPECT_EQ(v[2], 1u);
    EXPECT_EQ(v[3], 2600u);
    EXPECT_EQ(v[4], 2u);
    EXPECT_EQ(record[20], 0) << "empty service-pack text";
    if (size == 276) EXPECT_EQ(record[276], 0xEE) << "a short record is not overrun";
  }
  // Only these 4 bytes lie behind the pointer, so the size has to be refused before anything else
  // is written.
  std::uint32_t bad = 100;
  EXPECT_EQ(rtl_get_version(&bad), kz::STATUS_INVALID_PARAMETER);

  auto ps_get_version = resolve<decltype(Routines::PsGetVersion)>("PsGetVersion");
  kz::u32 major = 0, minor = 0, build = 0;
  kz::wchar text[4] = {u'x'};
  kz::UnicodeString csd{0, sizeof text, text};
  ps_get_version(&major, &minor, &build, &csd);
  // Folds three checks into one number: 5 * 1000000 + 1 * 10000 + 2600 = 5012600.
  EXPECT_EQ(major * 1000000 + minor * 10000 + build, 5012600u);
  EXPECT_EQ(csd.length, 0u);
}

TEST_F(KernelRoutines, ModuleListHoldsTheKernelAroundMmIsAddressValid) {
  auto query = resolve<decltype(Routines::ZwQuerySystemInformation)>("ZwQuerySystemInformation");
  ASSERT_NE(query, nullptr);
  kz::u32 needed = 0;
  // Asking with no buffer fails but still reports the size to allocate: 4 + 2 * 284 = 572.
  EXPECT_EQ(query(kz::SYSTEM_MODULE_INFORMATION, nullptr, 0, &needed),
            kz::STATUS_INFO_LENGTH_MISMATCH);
  ASSERT_EQ(needed, 4 + 2 * 284u);
  std::vector<std::uint8_t> buffer(needed);
  ASSERT_EQ(query(kz::SYSTEM_MODULE_INFORMATION, buffer.data(), needed, &needed),
            kz::STATUS_SUCCESS);
  auto u32_at = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, &buffer[at], 4);
    return v;
  };
  auto u16_at = [&](std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, &buffer[at], 2);
    return v;
  };
  ASSERT_EQ(u32_at(0), 2u);
  const auto mm_is_address_valid =
      static_cast<std::uint32_t>(sim::routine_address("MmIsAddressValid"));
  const std::uint32_t base = u32_at(4 + 8), size = u32_at(4 + 12);
  // One unsigned comparison covers both ends of the range, since an address below base wraps to a
  // huge number and fails too.
  EXPECT_LT(mm_is_address_valid - base, size);
  // A record keeps its path at offset 28 and, at 26, the position of the file name within that
  // path.
  const char* hal = reinterpret_cast<const char*>(&buffer[4 + 284 + 28 + u16_at(4 + 284 + 26)]);
  EXPECT_STREQ(hal, "hal.dll");

  // The next two queries fail with a needed size of 0, however large the buffer is, and the third
  // works again.
  sim::set_module_info_mismatch(2, 0);
  EXPECT_EQ(query(kz::SYSTEM_MODULE_INFORMATION, buffer.data(), needed, &needed),
            kz::STATUS_INFO_LENGTH_MISMATCH);
  EXPECT_EQ(needed, 0u);
  // needed was set to 0 by the call before, so the length is written out from here on.
  EXPECT_EQ(query(kz::SYSTEM_MODULE_INFORMATION, buffer.data(), 4 + 2 * 284, &needed),
            kz::STATUS_INFO_LENGTH_MISMATCH);
  EXPECT_EQ(query(kz::SYSTEM_MODULE_INFORMATION, buffer.data(), 4 + 2 * 284, &needed),
            kz::STATUS_SUCCESS);

  sim::set_system_modules(
      std::vector<sim::SystemModule>{{0x80000000u, 0x1000, "\\Windows\\HALMACPI.DLL"}});
  ASSERT_EQ(query(kz::SYSTEM_MODULE_INFORMATION, buffer.data(), 4 + 284, &needed),
            kz::STATUS_SUCCESS);
  EXPECT_EQ(u32_at(0), 1u);
  EXPECT_EQ(u32_at(4 + 8), 0x80000000u);
  // The position at offset 26 skips the folders, so only the part after the last backslash is
  // compared.
  EXPECT_STREQ(reinterpret_cast<const char*>(&buffer[4 + 28 + u16_at(4 + 26)]), "HALMACPI.DLL");
}

TEST_F(KernelRoutines, TimeOfDayIsTheHostClockIn100NanosecondsSince1601) {
  sim::set_current_time(1700000000);
  auto query = resolve<decltype(Routines::ZwQuerySystemInformation)>("ZwQuerySystemInformation");
  std::uint8_t info[48];
  kz::u32 got = 0;
  ASSERT_EQ(query(kz::SYSTEM_TIME_OF_DAY_INFORMATION, info, sizeof info, &got), kz::STATUS_SUCCESS);
  std::int64_t now;
  std::memcpy(&now, info + 8, 8);
  // 11644473600 is the number of seconds from 1601 to 1970, and a second has 10000000 units of 100
  // ns. The current time lies 8 bytes into the record.
  EXPECT_EQ(now, (1700000000LL + 11644473600LL) * 10000000LL);
  EXPECT_NE(query(99, info, sizeof info, &got), kz::STATUS_SUCCESS);
}

TEST_F(KernelRoutines, IrqlAnswersQueuedThenGlobal) {
  auto irql = resolve<decltype(Routines::KeGetCurrentIrql)>("KeGetCurrentIrql");
  ASSERT_NE(irql, nullptr);
  EXPECT_EQ(irql(), 0);
  sim::set_irql(1);
  // Queued answers are used up first and in order, then the level from set_irql applies and stays:
  // 2, 0, 1, 1.
  sim::queue_irql({2, 0});
  EXPECT_EQ(irql(), 2);
  EXPECT_EQ(irql(), 0);
  EXPECT_EQ(irql(), 1);
  EXPECT_EQ(irql(), 1);
}

TEST_F(KernelRoutines, SmallRoutinesBehaveAsTheKernelsDo) {
  auto init = resolve<decltype(Routines::RtlInitUnicodeString)>("RtlInitUnicodeString");
  kz::UnicodeString s{1, 1, nullptr};
  const kz::wchar* text = u"C:\\m\\kz.dll";
  init(&s, text);
  // The 11 characters take 22 bytes, and the maximum adds 2 for the terminator. The buffer is the
  // caller's own text, not a copy.
  EXPECT_EQ(s.length, 22u);
  EXPECT_EQ(s.maximum_length, 24u);
  EXPECT_EQ(s.buffer, text);
  init(&s, nullptr);
  EXPECT_EQ(s.length + s.maximum_length, 0u);

  // This name belongs to a variable, so the lookup gives the address of the value and one
  // dereference reads it. It is resolved before the value is set, so the change must show through
  // the same address.
  auto range_start = resolve<void* const*>("MmSystemRangeStart");
  sim::set_system_range_start(0x80000000u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(*range_start), 0x80000000u);

  auto valid = resolve<decltype(Routines::MmIsAddressValid)>("MmIsAddressValid");
  EXPECT_EQ(valid(nullptr), 0);
  EXPECT_EQ(valid(&s), 1);
}

// Saves and restores pair up per thread, innermost first, at the same IRQL;
// the call log shows each with its arguments; the failure switch refuses.
TEST_F(KernelRoutines, ExtendedStateSavesPairUpAndCanBeRefused) {
  auto save =
      resolve<decltype(Routines::KeSaveExtendedProcessorState)>("KeSaveExtendedProcessorState");
  auto restore = resolve<decltype(Routines::KeRestoreExtendedProcessorState)>(
      "KeRestoreExtendedProcessorState");
  ASSERT_NE(save, nullptr);
  ASSERT_NE(restore, nullptr);
  kz::XStateSave outer, inner;
  ASSERT_EQ(save(kz::XSTATE_MASK_LEGACY, &outer), kz::STATUS_SUCCESS);
  ASSERT_EQ(save(2, &inner), kz::STATUS_SUCCESS);  // SSE alone
  restore(&inner);
  restore(&outer);
  EXPECT_TRUE(sim::faults().empty());
  // The log also holds host services; entries with a routine name are the kernel routines.
  std::vector<std::pair<std::string, std::vector<HostWord>>> logged;
  for (const sim::Call& c : sim::call_log())
    if (!c.routine.empty()) logged.push_back({c.routine, c.words});
  // The mask has 64 bits and takes two words in the log, the low one first, so the legacy mask
  // appears as 3, 0.
  const std::vector<std::pair<std::string, std::vector<HostWord>>> expected = {
      {"KeSaveExtendedProcessorState", {3, 0, w(&outer)}},
      {"KeSaveExtendedProcessorState", {2, 0, w(&inner)}},
      {"KeRestoreExtendedProcessorState", {w(&inner)}},
      {"KeRestoreExtendedProcessorState", {w(&outer)}},
  };
  EXPECT_EQ(logged, expected);
  EXPECT_EQ(sim::count_routine_calls("KeSaveExtendedProcessorState"), 2u);
  EXPECT_EQ(sim::count_calls(0), 0u) << "routines are not counted as services";

  sim::set_extended_state_save_failure(kz::STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(save(kz::XSTATE_MASK_LEGACY, &outer), kz::STATUS_NOT_IMPLEMENTED);
  EXPECT_TRUE(sim::leak_report().empty()) << "a refused save holds nothing";
}

TEST_F(KernelRoutines, ExtendedStateMisuseIsAFaultOrALeak) {
  auto save =
      resolve<decltype(Routines::KeSaveExtendedProcessorState)>("KeSaveExtendedProcessorState");
  auto restore = resolve<decltype(Routines::KeRestoreExtendedProcessorState)>(
      "KeRestoreExtendedProcessorState");
  kz::XStateSave a, b;
  // misuse must cause exactly one fault, and its text must contain fault. Checks inside the
  // lambdas cover the statuses returned.
  struct Case {
    const char* what;
    std::function<void()> misuse;
    const char* fault;
  };
  const Case cases[] = {
      {"a mask beyond x87 and SSE", [&] { EXPECT_NE(save(0x7, &a), kz::STATUS_SUCCESS); },
       "mask 7"},
      {"an empty mask", [&] { EXPECT_NE(save(0, &a), kz::STATUS_SUCCESS); }, "mask 0"},
      {"above DISPATCH_LEVEL",
       [&] {
         sim::set_irql(3);
         EXPECT_NE(save(kz::XSTATE_MASK_LEGACY, &a), kz::STATUS_SUCCESS);
       },
       "at IRQL 3"},
      {"a restore without a save", [&] { restore(&a); }, "not the last one"},
      {"the outer state restored first",
       [&] {
         ASSERT_EQ(save(kz::XSTATE_MASK_LEGACY, &a), kz::STATUS_SUCCESS);
         ASSERT_EQ(save(kz::XSTATE_MASK_LEGACY, &b), kz::STATUS_SUCCESS);
         // The refused restore leaves both saves in place, so b and then a still pair up below and
         // add no second fault.
         restore(&a);
         restore(&b);
         restore(&a);
       },
       "not the last one"},
      {"a restore at another IRQL",
       [&] {
         ASSERT_EQ(save(kz::XSTATE_MASK_LEGACY, &a), kz::STATUS_SUCCESS);
         sim::set_irql(kz::DISPATCH_LEVEL);
         restore(&a);
       },
       "at IRQL 2, saved at 0"},
  };
  for (const Case& c : cases) {
    // Puts the IRQL back as well as the faults; left at 3 by an earlier case, it would make the
    // later saves fail.
    sim::reset();
    c.misuse();
    const std::vector<std::string> faults = sim::faults();
    ASSERT_EQ(faults.size(), 1u) << c.what;
    EXPECT_NE(faults[0].find(c.fault), std::string::npos) << c.what << ": " << faults[0];
  }
  sim::reset();

  // A save still open is a leak and not a fault, and the matching restore takes it off the report.
  ASSERT_EQ(save(kz::XSTATE_MASK_LEGACY, &a), kz::STATUS_SUCCESS);
  const std::vector<std::string> leaks = sim::leak_report();
  ASSERT_EQ(leaks.size(), 1u);
  EXPECT_NE(leaks[0].find("saved and never restored"), std::string::npos) << leaks[0];
  restore(&a);
  EXPECT_TRUE(sim::leak_report().empty());
}

}  // namespace
}  // namespace kz_test
