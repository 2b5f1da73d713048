// Releasing a record: the module stop, the unload at PASSIVE_LEVEL, and the
// unload deferred to a work item above it. Kernel routines are test doubles.

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "bridge/host_memory.h"
#include "entry/routine_resolver.h"
#include "loader/module_registry.h"
#include "loader/module_services.h"
#include "loader/record_release.h"
#include "tests/support/host_test.h"

namespace kz_test {
namespace {

// Holds what the fake kernel routines answer and what they were called with. The fixture plugs
// those routines into the loader's shared routine table, and the tests release records and read
// the log. A release stops a started module through its entry, then unloads the image's section
// directly at IRQL 0 or through a work item above it. The fake queue only stores the routine, so a
// test plays the worker by calling it. The state is global because the routines are plain
// functions, hence the reset in SetUp.
struct KernelDouble {
  kz::u8 irql = 0;
  std::vector<std::pair<kz::u32, void*>> set_information;  // class, section object
  void* work_item_answer = nullptr;
  std::vector<void*> work_item_devices;
  kz::WorkItemRoutine queued_routine = nullptr;
  void* queued_context = nullptr;
  kz::u32 queue_type = 0;
  std::vector<void*> freed_work_items;
  std::vector<std::vector<kz::u32>> entry_calls;
};
KernelDouble g_kernel;
// Only the address matters: it serves as a non-null work item that can be recognised when it is
// freed.
int g_work_item_token;

kz::u8 KZ_STDCALL irql() { return g_kernel.irql; }
// The buffer holds the section object pointer itself, so its length is the 4 bytes of a 32-bit
// pointer.
kz::NtStatus KZ_STDCALL set_information(kz::u32 info_class, void* buffer, kz::u32 length) {
  EXPECT_EQ(length, 4u);
  g_kernel.set_information.push_back({info_class, *static_cast<void**>(buffer)});
  return 0;
}
void* KZ_STDCALL allocate_work_item(void* device) {
  g_kernel.work_item_devices.push_back(device);
  return g_kernel.work_item_answer;
}
// Nothing runs here, which lets a test look at the state between queueing and the worker's run.
void KZ_STDCALL queue_work_item(void*, kz::WorkItemRoutine routine, kz::u32 type, void* context) {
  g_kernel.queued_routine = routine;
  g_kernel.queue_type = type;
  g_kernel.queued_context = context;
}
void KZ_STDCALL free_work_item(void* item) { g_kernel.freed_work_items.push_back(item); }

// Stores all seven arguments as 32-bit words so that a whole call can be compared with kStopCall
// at once.
kz::ResultCode KZ_CDECL module_entry(kz::u32 reason, void** out, const void* data, kz::u32 size,
                                     kz::HostServiceFn host, kz::u32 flags, void* record) {
  g_kernel.entry_calls.push_back({reason, kz::u32(reinterpret_cast<kz::uptr>(out)),
                                  kz::u32(reinterpret_cast<kz::uptr>(data)), size,
                                  kz::u32(reinterpret_cast<kz::uptr>(host)), flags,
                                  kz::u32(reinterpret_cast<kz::uptr>(record))});
  return 0;
}

// These two addresses are made up and are only compared, not dereferenced.
void* const kSection = reinterpret_cast<void*>(0x5EC7);
void* const kDevice = reinterpret_cast<void*>(0xDE71CE);

class ReleaseTest : public kz_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    g_kernel = KernelDouble();
    g_kernel.work_item_answer = &g_work_item_token;
    // This is a reference to the table the loader itself calls through, so TearDown has to reset
    // it or the doubles would outlive the test.
    kz::KernelRoutines& k = kz::kernel();
    k.KeGetCurrentIrql = irql;
    k.ZwSetSystemInformation = set_information;
    k.IoAllocateWorkItem = allocate_work_item;
    k.IoQueueWorkItem = queue_work_item;
    k.IoFreeWorkItem = free_work_item;
    sim::set_device_object(reinterpret_cast<kz::HostWord>(kDevice));
  }
  void TearDown() override {
    kz::reset_kernel_routines();
    HostTest::TearDown();
  }
  // A started record with a mapped image.
  kz::ModuleRecord* mapped_record(kz::u8 started = 1, void* section = kSection) {
    // Record and image block both come from the host allocator because the release frees both. The
    // caller must not touch the record after releasing it.
    kz::ModuleRecord* r = kz::new_module_record(9);
    auto* image = static_cast<kz::KernelImage*>(kz::host_alloc(sizeof(kz::KernelImage)));
    *image = kz::KernelImage{};
    image->section_object = section;
    r->image = image;
    r->entry = module_entry;
    r->started = started;
    return r;
  }
};

// Reason 1 with everything else zero: on a stop the module is handed neither a host function nor
// its record.
const std::vector<kz::u32> kStopCall = {1, 0, 0, 0, 0, 0, 0};

TEST_F(ReleaseTest, AtPassiveLevelStopsUnloadsAndFrees) {
  kz::release_module_record(mapped_record());
  EXPECT_EQ(g_kernel.entry_calls, std::vector<std::vector<kz::u32>>{kStopCall});
  ASSERT_EQ(g_kernel.set_information.size(), 1u);
  // The unload is a single request of class 27 carrying the section object.
  EXPECT_EQ(g_kernel.set_information[0].first, 27u);
  EXPECT_EQ(g_kernel.set_information[0].second, kSection);
  EXPECT_TRUE(g_kernel.work_item_devices.empty());
}

TEST_F(ReleaseTest, UnstartedRecordOrEmptySectionIsNotCalled) {
  // Two conditions in one record: started 0 suppresses the stop call, and the null section
  // suppresses the unload.
  kz::release_module_record(mapped_record(0, nullptr));
  EXPECT_TRUE(g_kernel.entry_calls.empty());
  EXPECT_TRUE(g_kernel.set_information.empty());
}

TEST_F(ReleaseTest, AboveItTheWorkItemUnloadsLater) {
  // IRQL 2 is DISPATCH_LEVEL, above PASSIVE_LEVEL (0), where the unload may not be made directly.
  g_kernel.irql = 2;
  kz::release_module_record(mapped_record());
  // The stop is not deferred: the module's entry has already run when the release returns, and
  // only the unload waits.
  EXPECT_EQ(g_kernel.entry_calls.size(), 1u);
  EXPECT_TRUE(g_kernel.set_information.empty());
  EXPECT_EQ(g_kernel.work_item_devices, std::vector<void*>{kDevice});
  ASSERT_NE(g_kernel.queued_routine, nullptr);
  EXPECT_EQ(g_kernel.queue_type, 1u);  // DelayedWorkQueue

  // The worker runs at PASSIVE_LEVEL; the last stop waits for it.
  g_kernel.irql = 0;
  // Atomic because the waiting thread writes it while the test thread reads it.
  std::atomic<bool> waited{false};
  std::thread last_stop([&] {
    kz::wait_for_deferred_unloads();
    waited = true;
  });
  // Gives the thread time to enter the wait. If it starts late, waited is still false, so a slow
  // machine cannot fail the next check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(waited);
  // Running the queued routine unloads the section, frees the work item and lets the waiter go;
  // without this call the join would not return.
  g_kernel.queued_routine(kDevice, g_kernel.queued_context);
  last_stop.join();
  EXPECT_TRUE(waited);
  ASSERT_EQ(g_kernel.set_information.size(), 1u);
  EXPECT_EQ(g_kernel.set_information[0].second, kSection);
  EXPECT_EQ(g_kernel.freed_work_items, std::vector<void*>{&g_work_item_token});
}

// Without a device object or a work item the image stays mapped; the record
// and the loader's own blocks are freed all the same (the leak check shows it).
TEST_F(ReleaseTest, AboveItWithoutDeviceOrWorkItemTheImageStays) {
  // An empty device makes the device service fail, while 0 is a successful answer that names no
  // device. Both must end in the same way.
  struct Case {
    const char* what;
    std::optional<kz::HostWord> device;
    bool work_item;
  } cases[] = {
      {"device service fails", std::nullopt, true},
      {"no device object", 0, true},
      {"no work item", reinterpret_cast<kz::HostWord>(kDevice), false},
  };
  for (const Case& c : cases) {
    // Clears the log of the previous case. It also resets irql and the work item answer, so those
    // are set afterwards.
    g_kernel = KernelDouble();
    g_kernel.irql = 2;
    g_kernel.work_item_answer = c.work_item ? &g_work_item_token : nullptr;
    sim::set_device_object(c.device);
    kz::release_module_record(mapped_record());
    EXPECT_TRUE(g_kernel.set_information.empty()) << c.what;
    EXPECT_EQ(g_kernel.queued_routine, nullptr) << c.what;
    // Checked right after the release: with nothing queued, no later step could free a leftover
    // block.
    EXPECT_EQ(sim::memory_stats().live_blocks, 0u) << c.what;
  }
}

TEST_F(ReleaseTest, UnloadOfAnUnknownRecordReleasesNothing) {
  kz::registry_startup();
  kz::ModuleRecord* registered = mapped_record();
  // Both records have number 9, so the unload has to tell them apart by address, not by module
  // number.
  kz::ModuleRecord* stranger = mapped_record();
  ASSERT_TRUE(kz::registry_insert(kz::module_registry(), registered));
  kz::HostWord a[1] = {reinterpret_cast<kz::HostWord>(stranger)};
  EXPECT_EQ(kz::svc_unload_module(a), kz::RESULT_NOT_FOUND);
  EXPECT_TRUE(g_kernel.entry_calls.empty());
  a[0] = reinterpret_cast<kz::HostWord>(registered);
  EXPECT_EQ(kz::svc_unload_module(a), kz::RESULT_OK);
  EXPECT_EQ(g_kernel.entry_calls.size(), 1u);
  // The first unload took the record out of the registry, so the same address is now as unknown as
  // the stranger's.
  EXPECT_EQ(kz::svc_unload_module(a), kz::RESULT_NOT_FOUND);
  a[0] = 0;
  EXPECT_EQ(kz::svc_unload_module(a), kz::RESULT_BAD_ARGUMENT);
  // The refused unload left the stranger with the test, which must release it itself.
  kz::release_module_record(stranger);
  kz::registry_cleanup();
}

}  // namespace
}  // namespace kz_test
