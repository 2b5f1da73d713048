// Kernel routine slots: defaults, the host resolver, the version emulation,
// and what a failed bootstrap keeps.

#include <cstring>

#include "bridge/extended_state.h"
#include "entry/kernel_bootstrap.h"
#include "tests/entry/entry_host.h"
#include "tests/support/host_test.h"

namespace kz_test {
namespace {

using kz::kernel;
using kz::NtStatus;
using kz::OsVersionInfo;

// Stands in for PsGetVersion and reports 5.1 build 2600. It does not look at the string's
// capacity, so the caller must supply a buffer of at least 30 bytes.
kz::u8 KZ_STDCALL ps_get_version(kz::u32* major, kz::u32* minor, kz::u32* build,
                                 kz::UnicodeString* csd) {
  *major = 5;
  *minor = 1;
  *build = 2600;
  static const char16_t kPack[] = u"Service Pack 3";
  std::memcpy(csd->buffer, kPack, sizeof kPack);
  // The length counts bytes without the terminator: 14 characters make 28, while the copy above
  // moved 30.
  csd->length = sizeof kPack - 2;
  // The 0 does not mean failure to the caller: the emulated RtlGetVersion is still expected to
  // return status 0 with these values.
  return 0;
}

int rtl_calls = 0;
kz::u32 rtl_major = 10;
NtStatus rtl_status = 0;
NtStatus KZ_STDCALL rtl_get_version(void* record) {
  ++rtl_calls;
  auto* v = static_cast<OsVersionInfo*>(record);
  // The loader must set the record's size before the call, as the real routine requires.
  EXPECT_EQ(v->size, kz::OS_VERSION_INFO_SIZE);
  v->major = rtl_major;
  // A test sets rtl_status to make the version query fail although the routine itself was
  // resolved.
  return rtl_status;
}

NtStatus KZ_STDCALL query_stub(kz::u32, void*, kz::u32, kz::u32*) { return 0; }
kz::u8 KZ_STDCALL address_valid_stub(void*) { return 1; }
kz::u8 KZ_STDCALL irql_stub() { return 2; }
NtStatus KZ_STDCALL set_information_stub(kz::u32, void*, kz::u32) { return 0; }

// Extended-state routines that count their calls.
kz::u8 g_irql = 0;
// Any nonzero value makes the stub report a failed save, after which no restore may follow.
NtStatus g_save_answer = 0;
int g_saves = 0, g_restores = 0;
kz::u64 g_mask = 0;
// The areas seen by the save and by the restore are kept apart, so a test can check that both
// calls got the same one.
const void* g_saved = nullptr;
const void* g_restored = nullptr;
kz::u8 KZ_STDCALL settable_irql() { return g_irql; }
NtStatus KZ_STDCALL save_state_stub(kz::u64 mask, kz::XStateSave* area) {
  ++g_saves;
  g_mask = mask;
  g_saved = area;
  return g_save_answer;
}
void KZ_STDCALL restore_state_stub(kz::XStateSave* area) {
  ++g_restores;
  g_restored = area;
}

// Calls the RtlGetVersion slot on a record filled with 0xAB but its size.
struct VersionAnswer {
  NtStatus status;
  OsVersionInfo info;
};
VersionAnswer query_version(kz::u32 size) {
  VersionAnswer a;
  // The fill makes a field the routine left alone read as 0xAB bytes, which cannot be confused
  // with one it cleared to zero. The size is set afterwards because it tells the routine which
  // form of the record it was given.
  std::memset(&a.info, 0xAB, sizeof a.info);
  a.info.size = size;
  a.status = kernel().RtlGetVersion(&a.info);
  return a;
}

class KernelRoutinesTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // Each test starts with a host that resolves no names and adds just the routines it needs.
    sim::resolve_to({});
    // These variables live at file level and keep their values from one test to the next, so they
    // are set back here.
    rtl_calls = 0;
    rtl_major = 10;
    rtl_status = 0;
  }
  void TearDown() override {
    // The slots are shared by the whole program; without the reset, stubs installed by one test
    // would still be there in the next.
    kz::reset_kernel_routines();
    HostTest::TearDown();
  }
};

// Calls the default behind each slot, mostly with null arguments, so a default that read its
// arguments would fault here.
void expect_all_defaults() {
  kz::KernelRoutines& k = kernel();
  kz::u32 needed = 0;
  EXPECT_EQ(k.ZwQuerySystemInformation(11, nullptr, 0, &needed), kz::STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(k.ObfDereferenceObject(nullptr), kz::STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(k.ZwOpenThreadToken(nullptr, 0, 0, nullptr), kz::STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(k.ZwOpenProcessToken(nullptr, 0, nullptr), kz::STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(k.KeGetCurrentIrql(), kz::PASSIVE_LEVEL);
  // 0x1000 is only a made-up device address; the default must return null without reading from it.
  EXPECT_EQ(k.IoAllocateWorkItem(reinterpret_cast<void*>(0x1000)), nullptr);
  EXPECT_EQ(k.ZwCreateFile(nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0),
            kz::STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(k.ZwClose(nullptr), kz::STATUS_NOT_IMPLEMENTED);
  // The address passed is a valid one, yet the default answers 0: without the real routine no
  // address counts as valid.
  EXPECT_EQ(k.MmIsAddressValid(&needed), 0);
  // Two levels are checked: the slot itself is not null, but the variable it points to holds null.
  // Code may therefore read through the slot without a test.
  ASSERT_NE(k.MmSystemRangeStart, nullptr);
  EXPECT_EQ(*k.MmSystemRangeStart, nullptr);
  kz::UnicodeString s{4, 8, nullptr};
  k.RtlInitUnicodeString(&s, u"abc");  // does nothing
  // The real routine would set the length to 6 bytes for "abc", so the unchanged 4 shows that
  // nothing was written.
  EXPECT_EQ(s.length, 4);
  // These defaults return nothing, so the check is simply that the calls come back.
  k.IoFreeWorkItem(nullptr);
  k.IoQueueWorkItem(nullptr, nullptr, 1, nullptr);
  kz::XStateSave area;
  EXPECT_EQ(k.KeSaveExtendedProcessorState(kz::XSTATE_MASK_LEGACY, &area),
            kz::STATUS_NOT_IMPLEMENTED);
}

TEST_F(KernelRoutinesTest, HostResolvingNothingLeavesEveryDefault) {
  EXPECT_FALSE(kz::resolve_kernel_routines());
  kz::resolve_image_routines();
  expect_all_defaults();
  // These three slots have no default routine and stay null, so a caller has to test them before
  // calling.
  EXPECT_EQ(kernel().ZwSetSystemInformation, nullptr);
  EXPECT_EQ(kernel().LdrAccessResource, nullptr);
  EXPECT_EQ(kernel().LdrFindResource_U, nullptr);

  // The emulated RtlGetVersion over the default PsGetVersion.
  VersionAnswer a = query_version(kz::OS_VERSION_INFO_SIZE);
  // The emulation succeeds even when no version is known; a caller sees version 0.0 and not an
  // error.
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.info.platform, 2u);
  EXPECT_EQ(a.info.major, 0u);
  EXPECT_EQ(a.info.minor, 0u);
  EXPECT_EQ(a.info.build, 0u);
  EXPECT_EQ(a.info.service_pack[0], 0);
}

TEST_F(KernelRoutinesTest, HostResolvingOnlyPsGetVersionGivesTheEmulatedVersion) {
  sim::resolve_to({{"PsGetVersion", routine_word(ps_get_version)}});
  EXPECT_FALSE(kz::resolve_kernel_routines());  // no ZwQuerySystemInformation
  EXPECT_EQ(kernel().PsGetVersion, ps_get_version);

  VersionAnswer a = query_version(kz::OS_VERSION_INFO_EX_SIZE);
  ASSERT_EQ(a.status, 0);
  EXPECT_EQ(a.info.platform, 2u);
  EXPECT_EQ(a.info.major, 5u);
  EXPECT_EQ(a.info.minor, 1u);
  EXPECT_EQ(a.info.build, 2600u);
  // Building the string relies on a terminator in service_pack, so this also checks that the text
  // was ended.
  EXPECT_EQ(std::u16string(a.info.service_pack), u"Service Pack 3");
  EXPECT_EQ(a.info.extended[0], 0u);  // the extended record's words are cleared
  EXPECT_EQ(a.info.extended[1], 0u);

  // The plain record's bytes past 276 are not its own: left alone.
  a = query_version(kz::OS_VERSION_INFO_SIZE);
  ASSERT_EQ(a.status, 0);
  // Four untouched fill bytes read as 0xABABABAB, which proves that nothing was written behind the
  // plain record.
  EXPECT_EQ(a.info.extended[0], 0xABABABABu);
  // A null record must be refused before anything is written through it.
  EXPECT_EQ(kernel().RtlGetVersion(nullptr), kz::STATUS_INVALID_PARAMETER);
  // Only PsGetVersion and its bootstrap companions were asked for.
  EXPECT_EQ(resolved_names(),
            (std::vector<std::string>{"RtlGetVersion", "PsGetVersion", "ZwQuerySystemInformation",
                                      "MmIsAddressValid"}));
}

TEST_F(KernelRoutinesTest, CurrentKernelResolvesTheTableThroughTheHost) {
  sim::resolve_to({
      {"RtlGetVersion", routine_word(rtl_get_version)},
      {"ZwQuerySystemInformation", routine_word(query_stub)},
      {"MmIsAddressValid", routine_word(address_valid_stub)},
      {"KeGetCurrentIrql", routine_word(irql_stub)},
      {"ZwSetSystemInformation", routine_word(set_information_stub)},
  });
  EXPECT_TRUE(kz::resolve_kernel_routines());
  // The bootstrap asks for the version once; resolving the RtlGetVersion name a second time for
  // the table must not call the routine again.
  EXPECT_EQ(rtl_calls, 1);
  EXPECT_EQ(kernel().KeGetCurrentIrql(), 2);
  EXPECT_EQ(kernel().RtlGetVersion, rtl_get_version);
  EXPECT_EQ(kernel().ZwQuerySystemInformation, query_stub);
  // Every table name was asked for, in the table's order, after the bootstrap;
  // the version routines again.
  const std::vector<std::string> expected = {"RtlGetVersion",
                                             "ZwQuerySystemInformation",
                                             "MmIsAddressValid",
                                             "ZwQuerySystemInformation",
                                             "ObfDereferenceObject",
                                             "PsGetVersion",
                                             "RtlGetVersion",
                                             "ZwOpenThreadToken",
                                             "ZwOpenProcessToken",
                                             "RtlInitUnicodeString",
                                             "KeGetCurrentIrql",
                                             "IoFreeWorkItem",
                                             "IoAllocateWorkItem",
                                             "IoQueueWorkItem",
                                             "ZwCreateFile",
                                             "ZwClose",
                                             "MmIsAddressValid",
                                             "MmSystemRangeStart",
                                             "KeSaveExtendedProcessorState",
                                             "KeRestoreExtendedProcessorState"};
  EXPECT_EQ(resolved_names(), expected);
  // The table resolution leaves the image routines alone.
  EXPECT_EQ(kernel().ZwSetSystemInformation, nullptr);
  // The image routines are resolved by a separate call, and only now does the stub offered above
  // reach its slot.
  kz::resolve_image_routines();
  EXPECT_EQ(kernel().ZwSetSystemInformation, set_information_stub);
}

// A save without its restore would lose the thread's state: the pair is taken
// whole or not at all.
TEST_F(KernelRoutinesTest, ExtendedStateRoutinesResolveAsAPair) {
  struct Case {
    bool save, restore;
  };
  g_save_answer = 0;
  // The first two cases offer one half of the pair, the third both.
  for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
    std::map<std::string, kz::HostWord> routines = {
        {"RtlGetVersion", routine_word(rtl_get_version)},
        {"ZwQuerySystemInformation", routine_word(query_stub)},
        {"MmIsAddressValid", routine_word(address_valid_stub)}};
    if (c.save) routines["KeSaveExtendedProcessorState"] = routine_word(save_state_stub);
    if (c.restore) routines["KeRestoreExtendedProcessorState"] = routine_word(restore_state_stub);
    sim::resolve_to(routines);
    // A missing half does not fail the bootstrap; only the pair is given up.
    ASSERT_TRUE(kz::resolve_kernel_routines());
    const bool both = c.save && c.restore;
    // In the one-sided cases the stub that was offered must not be in its slot either. With only
    // the save offered, keeping it would allow a save that nothing undoes.
    EXPECT_EQ(kernel().KeSaveExtendedProcessorState == save_state_stub, both);
    EXPECT_EQ(kernel().KeRestoreExtendedProcessorState == restore_state_stub, both);
    kz::XStateSave area;
    // A dropped pair leaves the default in the slot, whose status is not 0, so callers see a
    // failed save.
    EXPECT_EQ(kernel().KeSaveExtendedProcessorState(kz::XSTATE_MASK_LEGACY, &area) == 0, both);
  }
}

// ExtendedStateSave asks for the x87/SSE state at most at DISPATCH_LEVEL,
// and restores exactly what it saved, once, when it goes.
TEST_F(KernelRoutinesTest, ExtendedStateSaveRestoresWhatItSaved) {
  struct Case {
    kz::u8 irql;
    NtStatus answer;
    // The number of calls each stub should have received once the object is gone.
    int saves, restores;
  };
  const Case cases[] = {
      {kz::PASSIVE_LEVEL, 0, 1, 1},
      {kz::DISPATCH_LEVEL, 0, 1, 1},
      {kz::PASSIVE_LEVEL, static_cast<NtStatus>(0xC000009A), 1, 0},
      {kz::DISPATCH_LEVEL + 1, 0, 0, 0},
  };
  kz::KernelRoutines& k = kernel();
  // The stubs go straight into the slots without a bootstrap, because only the save object is
  // under test here.
  kz::set_routine(k.KeSaveExtendedProcessorState, reinterpret_cast<void*>(save_state_stub));
  kz::set_routine(k.KeRestoreExtendedProcessorState, reinterpret_cast<void*>(restore_state_stub));
  kz::set_routine(k.KeGetCurrentIrql, reinterpret_cast<void*>(settable_irql));
  for (const Case& c : cases) {
    g_irql = c.irql;
    g_save_answer = c.answer;
    // The counters start from zero in each case, so the expected numbers are per case and not
    // running totals.
    g_saves = g_restores = 0;
    g_mask = 0;
    g_restored = nullptr;
    const void* area = nullptr;
    {
      // The inner block ends the object's life before the counts are checked, since the restore
      // happens in its destructor.
      kz::ExtendedStateSave state;
      const bool saved = state.save();
      EXPECT_EQ(saved, c.restores == 1) << int(c.irql) << " " << c.answer;
      // A repeated save must report success without calling the routine, because the count below
      // still expects one save.
      if (saved) EXPECT_TRUE(state.save()) << "saved already: no second save";
      area = g_saved;
    }
    // Above DISPATCH_LEVEL the expected count is 0: the level is checked first and the save
    // routine is not called at all. With a failing answer it is 1, and the restore count stays 0.
    EXPECT_EQ(g_saves, c.saves) << int(c.irql) << " " << c.answer;
    EXPECT_EQ(g_restores, c.restores) << int(c.irql) << " " << c.answer;
    if (c.saves) EXPECT_EQ(g_mask, kz::XSTATE_MASK_LEGACY);
    if (c.restores) EXPECT_EQ(g_restored, area);
  }
}

TEST_F(KernelRoutinesTest, FailedBootstrapKeepsWhatItFound) {
  struct Case {
    const char* what;
    // Decides whether MmIsAddressValid is offered; the host resolves ZwQuerySystemInformation in
    // both cases.
    bool resolve_query;
    NtStatus version_status;
    // Without MmIsAddressValid the query routine does not reach its slot although the host knows
    // it. When the version call fails instead, the slot has already been filled and stays so.
    bool query_slot_filled;
  };
  const Case cases[] = {
      {"MmIsAddressValid missing", false, 0, false},
      {"version routine fails", true, kz::STATUS_INVALID_PARAMETER, true},
  };
  for (const auto& c : cases) {
    sim::clear_call_log();
    std::map<std::string, kz::HostWord> routines = {
        {"RtlGetVersion", routine_word(rtl_get_version)},
        {"ZwQuerySystemInformation", routine_word(query_stub)},
        {"KeGetCurrentIrql", routine_word(irql_stub)}};
    if (c.resolve_query) routines["MmIsAddressValid"] = routine_word(address_valid_stub);
    sim::resolve_to(routines);
    rtl_status = c.version_status;
    EXPECT_FALSE(kz::resolve_kernel_routines()) << c.what;
    EXPECT_EQ(kernel().RtlGetVersion, rtl_get_version) << c.what;
    EXPECT_EQ(kernel().ZwQuerySystemInformation == query_stub, c.query_slot_filled) << c.what;
    // The host offers irql_stub, which would answer 2, so the default's 0 shows that the bootstrap
    // stopped before the table.
    EXPECT_EQ(kernel().KeGetCurrentIrql(), 0) << c.what << ": the table was resolved";
  }
}

}  // namespace
}  // namespace kz_test
