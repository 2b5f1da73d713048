// module_init_entry: counted starts and stops, the start sequence, and the
// values the first start leaves for the rest of the loader.

#include <algorithm>

#include "bridge/kernel_routines.h"
#include "bridge/load_flags.h"
#include "crypto/make_hash.h"
#include "crypto/sha_instructions.h"
#include "entry/exception_guard.h"
#include "entry/exit_list.h"
#include "entry/loader_state.h"
#include "entry/routine_resolver.h"
#include "tests/entry/lifecycle_fixture.h"
#include "x509/store_lifecycle.h"

namespace kz_test {
namespace {

using kz::loader_interface;

// Bumped by irql_two so that a test can tell whether the kernel slot still leads here, even where
// the returned value alone would not say so.
u32 irql_two_calls = 0;
kz::u8 KZ_STDCALL irql_two() {
  ++irql_two_calls;
  return 2;
}
// Fills in only the second word, the major version in the record RtlGetVersion takes, whose first
// word is the record's size. The other words stay as the caller set them, and 0 is success as an
// NTSTATUS.
kz::NtStatus KZ_STDCALL version_ten(void* record) {
  static_cast<kz::u32*>(record)[1] = 10;  // major
  return 0;
}
// Reports success but writes neither the buffer nor the returned length, so a caller finds there
// just what it put there itself.
kz::NtStatus KZ_STDCALL query_nothing(kz::u32, void*, kz::u32, kz::u32*) { return 0; }
kz::u8 KZ_STDCALL address_valid(void*) { return 1; }

// A host on a current kernel that resolves the bootstrap names and
// KeGetCurrentIrql.
void resolve_current_kernel() {
  // Replaces the empty table that SetUp installed. A name outside these four still resolves to
  // nothing.
  sim::resolve_to({{"RtlGetVersion", routine_word(version_ten)},
                   {"ZwQuerySystemInformation", routine_word(query_nothing)},
                   {"MmIsAddressValid", routine_word(address_valid)},
                   {"KeGetCurrentIrql", routine_word(irql_two)}});
}

using LifecycleTest = LoaderTest;

TEST_F(LifecycleTest, LaterStartsOnlyCountAndIgnoreTheirArguments) {
  // The second start differs from the first in host, flags and out slot, so anything it took over
  // would show. This host never becomes the active one, so it may be destroyed before the fixture
  // stops the loader.
  SecondHost other;
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(start_loader(host, kz::FLAG_NO_VERIFY, &first), kz::RESULT_OK);
  EXPECT_EQ(first, &kz::loader_interface());
  // Taken between the two starts: an unchanged size afterwards means that the second start asked
  // the host for nothing.
  size_t calls_after_first = sim::call_log().size();

  EXPECT_EQ(start_loader(other.callback(), kz::FLAG_EXCEPTION_GUARD, &second), kz::RESULT_OK);
  EXPECT_EQ(second, first);
  EXPECT_TRUE(other.codes().empty());
  EXPECT_EQ(sim::call_log().size(), calls_after_first);
  EXPECT_EQ(loader_interface().host_callback, host);
  // The interface adds FLAG_FROM_LOADER to the flags of the first start, while
  // inherited_start_flags leaves it out. FLAG_EXCEPTION_GUARD, passed by the second start, must be
  // in neither.
  EXPECT_EQ(loader_interface().flags, kz::FLAG_NO_VERIFY | kz::FLAG_FROM_LOADER);
  EXPECT_EQ(kz::inherited_start_flags(), kz::FLAG_NO_VERIFY);
  EXPECT_EQ(kz::active_host(), host);
}

// Each first start asks CPUID again: a path disabled by a failed known-answer
// test before it is installed anew from what this processor offers (under
// qemu-i386: no SHA extensions, so nothing), and later starts leave it alone.
void sha1_never_right(kz::u32* state, const kz::u8*, kz::usize) { state[0] ^= 1; }
TEST_F(LifecycleTest, EachFirstStartInstallsTheProcessorsShaRoutines) {
  // The SHA-1 routine only flips the lowest bit of the first state word and never looks at the
  // block, so it cannot give the right digest. There is no SHA-256 routine in this set.
  const kz::ShaInstructionSet faulty = {sha1_never_right, nullptr};
  // No start has run in this test yet, so it fills these two slots by hand before it installs the
  // routines.
  kz::set_routine(kz::kernel().KeSaveExtendedProcessorState,
                  reinterpret_cast<void*>(sim::routine_address("KeSaveExtendedProcessorState")));
  kz::set_routine(kz::kernel().KeRestoreExtendedProcessorState,
                  reinterpret_cast<void*>(sim::routine_address("KeRestoreExtendedProcessorState")));
  kz::install_sha_instructions(faulty);
  auto sha1 = kz::make_hash(kz::HASH_SHA1);
  ASSERT_TRUE(sha1);
  // 64 bytes are exactly one SHA-1 block, so update has a whole block to process and does not
  // merely buffer it. That brings the path to its known-answer test, which moves it to FAILED.
  const kz::u8 block[64] = {};
  sha1->update(block, 0, sizeof block);
  ASSERT_EQ(kz::sha_path_state(kz::ShaPath::SHA1), kz::ShaPathState::FAILED);

  // The expectation comes from CPUID and is not fixed, so the test holds on processors with and
  // without the extensions. Either way the state must leave FAILED: to UNTESTED if a routine is
  // offered, to ABSENT if not.
  const bool offered = kz::sha_instructions_for(kz::read_cpuid()).sha1 != nullptr;
  const kz::ShaPathState expected = offered ? kz::ShaPathState::UNTESTED : kz::ShaPathState::ABSENT;
  ASSERT_EQ(start_loader(host, kz::FLAG_NO_VERIFY), kz::RESULT_OK);
  EXPECT_EQ(kz::sha_path_state(kz::ShaPath::SHA1), expected);
  EXPECT_EQ(kz::sha_path_state(kz::ShaPath::SHA256), expected);

  // Installed while the count is 1. On a processor without the extensions, a second start that
  // installed again would turn this UNTESTED into ABSENT.
  kz::install_sha_instructions(faulty);
  ASSERT_EQ(start_loader(host, 0), kz::RESULT_OK);
  EXPECT_EQ(kz::sha_path_state(kz::ShaPath::SHA1), kz::ShaPathState::UNTESTED)
      << "a later start installs nothing";
  // The installed routines are shared by the whole process, so the wrong one has to be taken out
  // before another test hashes with it.
  kz::install_sha_instructions({nullptr, nullptr});
}

// The count goes 1, 2, 1, 0 here, then a stop is refused at 0, and the last start brings it back
// to 1. The trust store and the live locks show from outside which stop did the teardown.
TEST_F(LifecycleTest, OnlyTheLastStopTearsDown) {
  ASSERT_EQ(start_loader(host, 0), kz::RESULT_OK);
  ASSERT_EQ(start_loader(host, 0), kz::RESULT_OK);
  ASSERT_TRUE(kz::trust_store_present());

  EXPECT_EQ(stop_loader(), kz::RESULT_OK);
  EXPECT_TRUE(kz::trust_store_present());
  EXPECT_GT(sim::live_locks(), 0u) << "the exit list's lock went with a stop that was not the last";
  EXPECT_EQ(sim::count_calls(kz::HOST_LOCK_DESTROY), 0u);

  EXPECT_EQ(stop_loader(), kz::RESULT_OK);
  EXPECT_FALSE(kz::trust_store_present());
  // Checked straight after the stop, before the fixture's own cleanup, so that locks and memory
  // are shown to go with this very call.
  EXPECT_EQ(sim::live_locks(), 0u);
  EXPECT_EQ(sim::memory_stats().live_blocks, 0u);

  // A surplus stop is refused and does not let the count go below 0: the
  // next start runs the whole sequence again.
  EXPECT_EQ(stop_loader(), kz::RESULT_FAILED);
  // With an empty log, a version query found below can only come from the new start. A start that
  // merely counted would make no host call at all.
  sim::clear_call_log();
  ASSERT_EQ(start_loader(host, 0), kz::RESULT_OK);
  EXPECT_GT(sim::count_calls(kz::HOST_VERSION), 0u);
  EXPECT_TRUE(kz::trust_store_present());
}

TEST_F(LifecycleTest, UnknownReasonTouchesNothing) {
  int sentinel = 0;
  for (u32 reason : {2u, 3u, 0xFFFFFFFFu}) {
    // The slot starts with a known address, so a write to it shows even if the value written is
    // null.
    void* out = &sentinel;
    EXPECT_EQ(module_init_entry(reason, &out, nullptr, 0, host, 0, nullptr),
              kz::RESULT_UNSUPPORTED);
    EXPECT_EQ(out, &sentinel);
  }
  EXPECT_TRUE(sim::call_log().empty());
  EXPECT_EQ(stop_loader(), kz::RESULT_FAILED) << "the count moved";

  ASSERT_EQ(start_loader(host, 0), kz::RESULT_OK);
  void* out = &sentinel;
  // The same check with the count at 1. Had this call counted up, the stop below would leave 1 and
  // the store would still be there; had it counted down, the stop would be refused.
  EXPECT_EQ(module_init_entry(2, &out, nullptr, 0, nullptr, 0, nullptr), kz::RESULT_UNSUPPORTED);
  EXPECT_EQ(stop_loader(), kz::RESULT_OK);
  EXPECT_FALSE(kz::trust_store_present()) << "that stop was not the last: the count moved";
}

TEST_F(LifecycleTest, StartWithoutOutSlotIsRefused) {
  // The missing slot has to be noticed before the host is asked for anything and before the start
  // is counted: the log stays empty, and the stop that follows is refused.
  EXPECT_EQ(module_init_entry(kz::REASON_START, nullptr, nullptr, 0, host, 0, nullptr),
            kz::RESULT_BAD_ARGUMENT);
  EXPECT_TRUE(sim::call_log().empty());
  EXPECT_EQ(stop_loader(), kz::RESULT_FAILED);
}

TEST_F(LifecycleTest, InterfaceWordsAndLoaderFlags) {
  struct Case {
    // What the start is given, what the interface then shows to others, and what
    // inherited_start_flags returns.
    u32 start_flags, interface_flags, loader_flags;
  };
  // The interface shows the start flags with 0x4000 added; the loader keeps only the bits in
  // 0x2200. So 0x2200 gives 0x6200 and 0x2200, while 0x100 appears in the interface as 0x4100 but
  // is dropped by the loader, leaving 0.
  const Case cases[] = {
      {0, 0x4000, 0},      {0x2200, 0x6200, 0x2200},         {0x100, 0x4100, 0},
      {0x4000, 0x4000, 0}, {0xFFFFFFFF, 0xFFFFFFFF, 0x2200},
  };
  for (const auto& c : cases) {
    // Filled with junk before each start, so that the 0 read afterwards must have been written by
    // that start.
    loader_interface().reserved = 0xDEAD;
    ASSERT_EQ(start_loader(host, c.start_flags), kz::RESULT_OK);
    EXPECT_EQ(loader_interface().reserved, 0u);
    EXPECT_EQ(loader_interface().service, kz::loader_service);
    EXPECT_EQ(loader_interface().flags, c.interface_flags) << std::hex << c.start_flags;
    EXPECT_EQ(kz::inherited_start_flags(), c.loader_flags) << std::hex << c.start_flags;
    // Stopping inside the loop makes each case a first start; a later start would ignore the flags
    // of its case.
    ASSERT_EQ(stop_loader(), kz::RESULT_OK);
  }
}

TEST_F(LifecycleTest, HostVersionDecidesWhetherTheLoaderBuildsItsTrustStore) {
  struct Case {
    std::optional<sim::HostVersion> version;
    bool store;
  };
  // The version is compared as one 32-bit word: major in the top byte, minor in the next, build in
  // the low 16 bits. Below 0x0A030000 the loader builds its store, from there on it does not. So
  // 9.255.65535 is 0x09FFFFFF and gets a store, 11.0.0 is 0x0B000000 and gets none. A major above
  // 255 loses its high bits: 256 counts as 0, 0x10A as 0x0A.
  const Case cases[] = {
      {sim::HostVersion{10, 3, 0}, false},     // 0x0A030000 exactly
      {sim::HostVersion{10, 2, 65535}, true},  // 0x0A02FFFF
      {sim::HostVersion{11, 0, 0}, false},
      {sim::HostVersion{9, 255, 65535}, true},
      {sim::HostVersion{256, 0, 0}, true},     // wraps to 0 in 32 bits
      {sim::HostVersion{0x10A, 3, 0}, false},  // wraps to 0x0A030000
      {std::nullopt, true},                    // the host does not say
  };
  for (const auto& c : cases) {
    sim::set_host_version(c.version);
    ASSERT_EQ(start_loader(host, 0), kz::RESULT_OK);
    EXPECT_EQ(kz::trust_store_present(), c.store)
        << (c.version ? c.version->major : -1) << "." << (c.version ? c.version->minor : -1);
    // The count must be back at 0 before the next case, or its start would not ask for the version
    // again.
    ASSERT_EQ(stop_loader(), kz::RESULT_OK);
    EXPECT_FALSE(kz::trust_store_present());
  }
}

TEST_F(LifecycleTest, StartSequenceRunsInItsOrder) {
  // The guard flag is set so that the guard calls take part in the order too; without it they are
  // not made.
  ASSERT_EQ(start_loader(host, kz::FLAG_EXCEPTION_GUARD), kz::RESULT_OK);
  const std::vector<sim::Call> calls = sim::call_log();
  // The calls of interest, 703 shown by the name asked for.
  std::vector<std::string> steps;
  for (const sim::Call& c : calls) {
    const u32 code = c.code;
    // The word is the pointer the loader passed, read only now that the start has returned, so the
    // name texts must outlive the call.
    if (code == kz::HOST_RESOLVE_ROUTINE)
      steps.push_back(reinterpret_cast<const char*>(c.words[0]));
    // Other codes, such as allocations and locks, are left out, so the expected list need not
    // follow each of them.
    if (code == kz::HOST_REGISTER_GUARD || code == kz::HOST_EXCHANGE_FILTER ||
        code == kz::HOST_CURRENT_TIME || code == kz::HOST_ENTROPY_64 ||
        code == kz::HOST_ENTROPY_32 || code == kz::HOST_VERSION)
      steps.push_back(std::to_string(code));
  }
  // The fixture's host resolves nothing, so the bootstrap gives up after two names. That does not
  // fail the start: the steps after it still run, and the image routines are still asked for by
  // name.
  const std::vector<std::string> expected = {"2410",
                                             "2064",
                                             "RtlGetVersion",
                                             "PsGetVersion",  // bootstrap fails: nothing resolves
                                             "2002",
                                             "2045",
                                             "2040",  // stack-protection seed
                                             "ZwSetSystemInformation",
                                             "LdrAccessResource",
                                             "LdrFindResource_U",
                                             "ZwQueryInformationFile",
                                             "ZwWriteFile",
                                             "2023"};
  EXPECT_EQ(steps, expected);
  // The exit list's lock is created after the image routines, before the
  // trust store decision.
  size_t last_image_routine = 0, version_query = 0;
  // Searches the full log, not the filtered steps, because lock creation is not among the steps
  // kept above.
  for (size_t i = 0; i < calls.size(); ++i) {
    const sim::Call& c = calls[i];
    if (c.code == kz::HOST_RESOLVE_ROUTINE &&
        std::string(reinterpret_cast<const char*>(c.words[0])) == "ZwWriteFile")
      last_image_routine = i;
    if (c.code == kz::HOST_VERSION) version_query = i;
  }
  // Holds every call between the two marks, so the comparison also rules out any other host call
  // there. Without a version query the mark stays 0, the list stays empty and the test fails.
  std::vector<u32> between;
  for (size_t i = last_image_routine + 1; i < version_query; ++i) between.push_back(calls[i].code);
  EXPECT_EQ(between, std::vector<u32>{kz::HOST_LOCK_CREATE});
}

TEST_F(LifecycleTest, RestartWithAnotherHostRunsTheWholeSequenceAgain) {
  resolve_current_kernel();
  ASSERT_EQ(start_loader(host, kz::FLAG_NO_VERIFY), kz::RESULT_OK);
  EXPECT_EQ(kz::kernel().KeGetCurrentIrql(), 2);
  // Copied before the log is cleared; the counts of the second run are compared with it below.
  std::vector<u32> first_run = logged_codes();
  ASSERT_EQ(stop_loader(), kz::RESULT_OK);
  sim::clear_call_log();

  // Lives only to the end of the test body, while the fixture releases the loader later. The
  // loader uses this host from here on, so the body has to make the last stop itself.
  SecondHost other;
  sim::resolve_to({});  // the other host resolves nothing
  ASSERT_EQ(start_loader(other.callback(), 0), kz::RESULT_OK);
  // The simulator's log also records what arrives through the second host. A call sent to the old
  // callback would be in that log but not in the second host's own list, and the two would differ.
  EXPECT_EQ(other.codes(), logged_codes()) << "calls reached the first host";
  EXPECT_EQ(kz::active_host(), other.callback());
  EXPECT_EQ(loader_interface().host_callback, other.callback());
  EXPECT_EQ(kz::inherited_start_flags(), 0u);
  EXPECT_TRUE(kz::trust_store_present());
  // The routines of the first host are gone: the slot holds its default.
  irql_two_calls = 0;
  EXPECT_EQ(kz::kernel().KeGetCurrentIrql(), 0);
  EXPECT_EQ(irql_two_calls, 0u);
  // Same services asked again, locks and store included (fewer names: the
  // bootstrap stops early).
  for (u32 code : {kz::HOST_CURRENT_TIME, kz::HOST_ENTROPY_64, kz::HOST_ENTROPY_32,
                   kz::HOST_LOCK_CREATE, kz::HOST_VERSION, kz::HOST_ALLOC})
    EXPECT_EQ(other.count(code), size_t(std::count(first_run.begin(), first_run.end(), code)))
        << code;
  EXPECT_EQ(stop_loader(), kz::RESULT_OK);  // while `other` still answers
}

TEST_F(LifecycleTest, WithoutHostCallbackTheLoaderStartsAndStops) {
  ASSERT_EQ(start_loader(nullptr, 0), kz::RESULT_OK);
  EXPECT_EQ(kz::active_host(), nullptr);
  EXPECT_EQ(loader_interface().host_callback, nullptr);
  // With no host nothing can be resolved, so the slot answers with its default, 0, and can still
  // be called.
  EXPECT_EQ(kz::kernel().KeGetCurrentIrql(), 0);
  void* block = nullptr;
  // An allocation of 16 bytes is a service of the host, so without one the loader can only refuse
  // it, and it must leave the result pointer alone.
  EXPECT_EQ(kz::loader_service(kz::HOST_ALLOC, kz::HostWord(16), reinterpret_cast<HostWord>(&block),
                               HostWord(0), HostWord(0), HostWord(0), HostWord(0), HostWord(0),
                               HostWord(0)),
            kz::RESULT_NO_HOST);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(stop_loader(), kz::RESULT_OK);
  EXPECT_TRUE(sim::call_log().empty());
}

TEST_F(LifecycleTest, WithoutHostCallbackALoadFindsNoFile) {
  // No host to read files with: the load looks, finds nothing and says so,
  // rather than failing for memory it does not need before a file is found.
  ASSERT_EQ(start_loader(nullptr, 0), kz::RESULT_OK);
  // One round names a directory, the other passes null, which makes the load look in the base
  // directory. Both must end in the same result.
  for (const char16_t* directory : {u"mods\\", static_cast<const char16_t*>(nullptr)}) {
    int sentinel = 0;
    void* record = &sentinel;
    EXPECT_EQ(kz::loader_service(3018, HostWord(13), HostWord(0), HostWord(0),
                                 reinterpret_cast<HostWord>(directory), HostWord(0),
                                 reinterpret_cast<HostWord>(&record), HostWord(0), HostWord(0)),
              kz::RESULT_FILE_NOT_FOUND)
        << (directory ? "given directory" : "base directory");
    // A load that finds nothing must not write the caller's record slot, not even with null.
    EXPECT_EQ(record, &sentinel);
  }
  EXPECT_EQ(stop_loader(), kz::RESULT_OK);
  EXPECT_TRUE(sim::call_log().empty());
}

// Exit functions take no argument, so what they see has to be left in globals.
std::vector<std::string> g_exit_runs;
// Starts as true, so that false after the stop proves that second_exit ran and found no store.
bool g_store_at_exit = true;
void first_exit() { g_exit_runs.push_back("first"); }
void second_exit() {
  g_exit_runs.push_back("second");
  g_store_at_exit = kz::trust_store_present();
}

TEST_F(LifecycleTest, LastStopRunsTheExitListLastFirstAndOnce) {
  g_exit_runs.clear();
  ASSERT_EQ(start_loader(host, 0), kz::RESULT_OK);
  ASSERT_TRUE(kz::exit_list_add(first_exit));
  ASSERT_TRUE(kz::exit_list_add(second_exit));
  // Null is refused when it is added, so the last stop never has to call it.
  EXPECT_FALSE(kz::exit_list_add(nullptr));
  size_t destroys_before = sim::count_calls(kz::HOST_LOCK_DESTROY);
  ASSERT_EQ(stop_loader(), kz::RESULT_OK);
  EXPECT_EQ(g_exit_runs, (std::vector<std::string>{"second", "first"}));
  // second_exit was added last and so runs first. Finding no store even then means that the store
  // is taken down before any of the list runs, so exit functions cannot count on it.
  EXPECT_FALSE(g_store_at_exit) << "the trust store outlived the exit list";
  EXPECT_GT(sim::count_calls(kz::HOST_LOCK_DESTROY), destroys_before);

  // The list was emptied: the next run does not call them again.
  ASSERT_EQ(start_loader(host, 0), kz::RESULT_OK);
  ASSERT_EQ(stop_loader(), kz::RESULT_OK);
  EXPECT_EQ(g_exit_runs.size(), 2u);
}

// The counterpart of StartSequenceRunsInItsOrder, where the flag is set and the guard calls are
// expected.
TEST_F(LifecycleTest, GuardOfferedOnlyWithItsFlag) {
  ASSERT_EQ(start_loader(host, 0), kz::RESULT_OK);
  EXPECT_EQ(sim::count_calls(kz::HOST_REGISTER_GUARD), 0u);
  EXPECT_EQ(sim::count_calls(kz::HOST_EXCHANGE_FILTER), 0u);
}

}  // namespace
}  // namespace kz_test
