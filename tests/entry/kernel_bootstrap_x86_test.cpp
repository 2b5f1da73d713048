// Kernels before major version 6: the module list, the search for the kernel
// and HAL images, and resolution through their export tables. 32-bit only:
// the list holds 32-bit addresses of the routines under test.

#include <sys/mman.h>

#include <cstring>

#include "entry/kernel_bootstrap.h"
#include "tests/entry/entry_host.h"
#include "tests/pe/pe_image_builder.h"
#include "tests/support/host_test.h"

namespace kz_test {
namespace {

using kz::kernel;
using kz::NtStatus;

kz::u8 KZ_STDCALL kernel_is_address_valid(void*) { return 1; }
NtStatus KZ_STDCALL kernel_close(void*) { return 0x1234; }
kz::u8 KZ_STDCALL hal_irql() { return 2; }
kz::u8 KZ_STDCALL host_irql() { return 1; }
NtStatus KZ_STDCALL old_rtl_get_version(void* record) {
  static_cast<kz::u32*>(record)[1] = 5;
  return 0;
}

// One SystemModuleInformation entry (284 bytes).
std::vector<uint8_t> module_entry(uint32_t base, uint32_t size, const std::string& path,
                                  uint16_t name_offset) {
  std::vector<uint8_t> e(284, 0);
  std::memcpy(&e[8], &base, 4);
  std::memcpy(&e[12], &size, 4);
  std::memcpy(&e[26], &name_offset, 2);
  std::memcpy(&e[28], path.c_str(), std::min<size_t>(path.size(), 255));
  return e;
}

struct ModuleListKernel {
  std::vector<uint8_t> list;     // what class 11 reports
  int mismatches = 0;            // answers 0xC0000004 this often first
  uint32_t reported_needed = 0;  // ... reporting this length (0: none)
  NtStatus final_status = 0;
  std::vector<uint32_t> sizes;  // buffer sizes seen
} g_kernel_state;

NtStatus KZ_STDCALL query_module_list(kz::u32 info_class, void* buffer, kz::u32 length,
                                      kz::u32* needed) {
  ModuleListKernel& k = g_kernel_state;
  EXPECT_EQ(info_class, 11u);
  k.sizes.push_back(length);
  if (k.mismatches > 0) {
    --k.mismatches;
    *needed = k.reported_needed;
    return kz::STATUS_INFO_LENGTH_MISMATCH;
  }
  if (k.final_status != 0) return k.final_status;
  if (length < k.list.size()) {
    *needed = uint32_t(k.list.size());
    return kz::STATUS_INFO_LENGTH_MISMATCH;
  }
  std::memcpy(buffer, k.list.data(), k.list.size());
  *needed = uint32_t(k.list.size());
  return 0;
}

// Memory below the program's code, so that an image range starting there can
// reach the routines above.
struct LowImage {
  explicit LowImage(uintptr_t hint) {
    mem = static_cast<uint8_t*>(mmap(reinterpret_cast<void*>(hint), kSize, PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  }
  ~LowImage() { munmap(mem, kSize); }
  uint32_t base() const { return uint32_t(reinterpret_cast<uintptr_t>(mem)); }
  uint32_t offset_of(const void* routine) const {
    return uint32_t(reinterpret_cast<uintptr_t>(routine)) - base();
  }
  static constexpr size_t kSize = 0x10000;
  uint8_t* mem;
};

class OldKernelTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    g_kernel_state = ModuleListKernel{};
    sim::resolve_to({
        {"RtlGetVersion", routine_word(old_rtl_get_version)},
        {"ZwQuerySystemInformation", routine_word(query_module_list)},
        {"MmIsAddressValid", routine_word(kernel_is_address_valid)},
        {"KeGetCurrentIrql", routine_word(host_irql)},
    });
  }
  void TearDown() override {
    kz::reset_kernel_routines();
    HostTest::TearDown();
  }
};

TEST_F(OldKernelTest, ResolvesFromTheKernelAndHalExportTables) {
  LowImage nt(0x00200000), hal(0x00400000);
  uint32_t top = uint32_t(reinterpret_cast<uintptr_t>(&hal_irql));
  ASSERT_LT(hal.base(), top) << "no room below the code for the images";

  PeImage nt_image = build_pe_image({nt.offset_of(reinterpret_cast<void*>(kernel_is_address_valid)),
                                     nt.offset_of(reinterpret_cast<void*>(kernel_close))},
                                    {{"MmIsAddressValid", 0}, {"ZwClose", 1}});
  PeImage hal_image =
      build_pe_image({hal.offset_of(reinterpret_cast<void*>(hal_irql))}, {{"KeGetCurrentIrql", 0}});
  std::memcpy(nt.mem, nt_image.bytes.data(), nt_image.size());
  std::memcpy(hal.mem, hal_image.bytes.data(), hal_image.size());
  uint32_t nt_size = top - nt.base() + 0x1000;
  uint32_t hal_size = top - hal.base() + 0x1000;

  // Decoys first: a driver, an entry of size 0, names that only look like the HAL.
  std::vector<std::vector<uint8_t>> entries = {
      module_entry(0x00100000, 0x1000, "\\SystemRoot\\system32\\drivers\\disk.sys", 29),
      module_entry(nt.base(), 0, "\\SystemRoot\\system32\\ntzero.exe", 21),
      module_entry(0x00110000, 0x1000, "\\SystemRoot\\hal\\xhal.dll", 16),
      module_entry(0x00120000, 0x1000, "\\SystemRoot\\ha", 12),
      module_entry(nt.base(), nt_size, "\\SystemRoot\\system32\\ntkrnlpa.exe", 21),
      module_entry(hal.base(), hal_size, "\\SystemRoot\\system32\\HALMACPI.DLL", 21),
  };
  uint32_t count = uint32_t(entries.size());
  g_kernel_state.list.resize(4);
  std::memcpy(g_kernel_state.list.data(), &count, 4);
  for (const auto& e : entries)
    g_kernel_state.list.insert(g_kernel_state.list.end(), e.begin(), e.end());

  EXPECT_TRUE(kz::resolve_kernel_routines());
  EXPECT_EQ(kernel().KeGetCurrentIrql, hal_irql) << "not the HAL's export";
  EXPECT_EQ(kernel().KeGetCurrentIrql(), 2);
  EXPECT_EQ(kernel().ZwClose, kernel_close);
  EXPECT_EQ(kernel().MmIsAddressValid, kernel_is_address_valid);
  EXPECT_EQ(kernel().IoAllocateWorkItem(nullptr), nullptr);  // exported by neither: default
  // Only the bootstrap asked the host; the table went to the export tables.
  EXPECT_EQ(resolved_names(), (std::vector<std::string>{"RtlGetVersion", "ZwQuerySystemInformation",
                                                        "MmIsAddressValid"}));
  // The resolver stays for later lookups.
  EXPECT_EQ(kz::resolve_routine("ZwClose"), reinterpret_cast<void*>(kernel_close));
  EXPECT_EQ(kz::resolve_routine("KeGetCurrentIrql"), reinterpret_cast<void*>(hal_irql));
  // The list: a 288-byte try, then the length the kernel asked for.
  EXPECT_EQ(g_kernel_state.sizes,
            (std::vector<uint32_t>{288, uint32_t(g_kernel_state.list.size())}));
}

TEST_F(OldKernelTest, UnreportedLengthDoublesTheBuffer) {
  g_kernel_state.mismatches = 4;
  g_kernel_state.final_status = kz::STATUS_NOT_IMPLEMENTED;
  EXPECT_TRUE(kz::resolve_kernel_routines()) << "an error status keeps the host resolver";
  EXPECT_EQ(g_kernel_state.sizes, (std::vector<uint32_t>{288, 576, 1152, 2304, 4608}));
  EXPECT_EQ(kernel().KeGetCurrentIrql, host_irql);

  // A kernel that never stops asking for more ends the search too.
  g_kernel_state = ModuleListKernel{};
  g_kernel_state.mismatches = 1 << 30;
  EXPECT_TRUE(kz::resolve_kernel_routines());
  ASSERT_FALSE(g_kernel_state.sizes.empty());
  EXPECT_LE(g_kernel_state.sizes.back(), 16u << 20);
  EXPECT_LE(g_kernel_state.sizes.size(), 20u);
  EXPECT_EQ(kernel().KeGetCurrentIrql, host_irql);

  g_kernel_state = ModuleListKernel{};
  g_kernel_state.mismatches = 1 << 30;
  g_kernel_state.reported_needed = 288;  // a kernel that keeps asking for the same
  EXPECT_TRUE(kz::resolve_kernel_routines());
  EXPECT_LE(g_kernel_state.sizes.size(), 20u);
}

TEST_F(OldKernelTest, FailedAllocationKeepsTheHostResolver) {
  sim::fail_allocation(1);
  EXPECT_TRUE(kz::resolve_kernel_routines());
  EXPECT_TRUE(g_kernel_state.sizes.empty());
  EXPECT_EQ(kernel().KeGetCurrentIrql, host_irql);
}

TEST_F(OldKernelTest, CountBeyondTheBufferIsNotRead) {
  // One entry fills the 288-byte buffer exactly; the count claims far more.
  // Blocks sit against guard pages: reading a second entry faults.
  sim::set_guard_pages(true);
  LowImage nt(0x00200000);
  uint32_t top = uint32_t(reinterpret_cast<uintptr_t>(&kernel_is_address_valid));
  uint32_t count = 0xFFFFFFFFu;
  g_kernel_state.list.resize(4);
  std::memcpy(g_kernel_state.list.data(), &count, 4);
  auto e = module_entry(nt.base(), top - nt.base() + 0x1000, "\\ntoskrnl.exe", 1);
  g_kernel_state.list.insert(g_kernel_state.list.end(), e.begin(), e.end());
  ASSERT_EQ(g_kernel_state.list.size(), 288u);
  // The kernel is found; the search for a HAL must stop at the buffer's end.
  EXPECT_FALSE(kz::resolve_kernel_routines());
  EXPECT_EQ(g_kernel_state.sizes, (std::vector<uint32_t>{288}));
  EXPECT_EQ(kernel().KeGetCurrentIrql(), 0);
  sim::set_guard_pages(false);
}

TEST_F(OldKernelTest, NoKernelImageFailsTheBootstrap) {
  uint32_t count = 1;
  g_kernel_state.list.resize(4);
  std::memcpy(g_kernel_state.list.data(), &count, 4);
  auto e = module_entry(0x00100000, 0x1000, "\\hal.dll", 1);  // does not hold MmIsAddressValid
  g_kernel_state.list.insert(g_kernel_state.list.end(), e.begin(), e.end());
  EXPECT_FALSE(kz::resolve_kernel_routines());
  EXPECT_EQ(kernel().KeGetCurrentIrql(), 0);
  EXPECT_EQ(kernel().MmIsAddressValid, kernel_is_address_valid);  // the bootstrap's own find
}

}  // namespace
}  // namespace kz_test
