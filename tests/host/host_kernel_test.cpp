// The kernel side of module loading: image mapping by path, resources, work
// items and directory creation, with the tiny MinGW-built DLL as the module.

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bridge/host_services.h"
#include "bridge/kernel_routines.h"
#include "host/kernel_stack.h"
#include "host/pe_image.h"
#include "tests/support/files.h"
#include "tests/support/host_test.h"
#include "tests/support/temp_root.h"

namespace kz_test {
namespace {

using kz::HostWord;
using Routines = kz::KernelRoutines;

// Drives the simulated kernel through routine pointers that are looked up by name and cast to
// their slot types. KernelSide gives each test a temporary root with the DLL at m/tiny.dll;
// Resources adds a mapped image to that, and KernelFiles adds links and wrappers for the file
// calls. Mapping takes a record with a path and fills in the base, section and export table, and
// unmapping takes the section. Misuse collects in sim::faults and whatever is still held in
// sim::leak_report, so a test that causes a fault on purpose ends with sim::reset.
template <class Fn>
Fn routine(const char* name) {
  return reinterpret_cast<Fn>(sim::routine_address(name));
}

// The caller sets only name; the load call fills in the other fields. Addresses are kept as 32-bit
// words.
struct KernelImage {
  kz::UnicodeString name;
  std::uint32_t base, section, entry, exports, size;
};
// Holds only in a 32-bit build, where name takes 2 + 2 + 4 = 8 bytes and the five words 20 more.
static_assert(sizeof(KernelImage) == 28, "the kernel's record");

class KernelSide : public kz_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(root_.ok());
    sim::set_root(root_.path());
    place("m/tiny.dll");
  }
  // A failed assertion returns from place alone. In SetUp, gtest then skips the test body, but a
  // test that calls place itself runs on without the file.
  void place(const std::string& rel) { ASSERT_TRUE(root_.copy(TINY_DLL_PATH, rel)); }
  // The record is cleared first, so fields that a refused call leaves alone read as zero.
  // RtlInitUnicodeString keeps a pointer to the characters of path and does not copy them, so
  // image.name must not be used once a temporary path is gone; the tests read only the other
  // fields.
  kz::NtStatus map(const std::u16string& path, KernelImage& image) {
    std::memset(&image, 0, sizeof image);
    routine<decltype(Routines::RtlInitUnicodeString)>("RtlInitUnicodeString")(&image.name,
                                                                              path.c_str());
    return set_info_(kz::SYSTEM_LOAD_GDI_DRIVER_INFORMATION, &image, sizeof image);
  }
  // Takes the section from the record, not the base address.
  kz::NtStatus unmap(std::uint32_t section) {
    return set_info_(kz::SYSTEM_UNLOAD_GDI_DRIVER_INFORMATION, &section, 4);
  }
  kz_test::TempRoot root_;
  // Bound through root_, so it must stay declared after it: members are initialised in the order
  // of their declaration.
  const std::string& dir_ = root_.path();
  decltype(Routines::ZwSetSystemInformation) set_info_ =
      routine<decltype(Routines::ZwSetSystemInformation)>("ZwSetSystemInformation");
};

TEST_F(KernelSide, MapsAnImageOnceAndUnmapsIt) {
  KernelImage image;
  const std::u16string path = u"C:\\m\\tiny.dll";
  ASSERT_EQ(map(path, image), kz::STATUS_SUCCESS);
  ASSERT_NE(image.base, 0u);
  // Finds the mapper's own object for the address in the record, so the record's fields can be
  // compared with a second source.
  const sim::PeImage* pe = sim::PeImage::at_base(reinterpret_cast<void*>(image.base));
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(image.size, pe->size());
  // Directory 0 of a PE image is the export table. The record holds its absolute address, while
  // the directory holds an offset from the base.
  EXPECT_EQ(image.exports, image.base + pe->directory(0).rva);
  EXPECT_NE(image.section, 0u);
  auto add = reinterpret_cast<int (*)(int, int)>(pe->find_export("tiny_add"));
  EXPECT_EQ(add(1, 2), 3) << "the module's code runs";

  KernelImage again;
  EXPECT_EQ(map(path, again), kz::STATUS_IMAGE_ALREADY_LOADED);
  EXPECT_EQ(map(u"\\m/TINY.dll", again) == kz::STATUS_SUCCESS, false)
      << "no such file on a case-sensitive root";

  // A mapped file is in use: the host cannot overwrite it.
  HostWord h = 0;
  EXPECT_NE(kz::host_call(kz::HOST_OPEN_FILE, reinterpret_cast<HostWord>(path.c_str()), 0, 2, 2, 0,
                          reinterpret_cast<HostWord>(&h)),
            kz::RESULT_OK);

  // The same bytes under another path map a second time, so the refusal above goes by the file and
  // not by its content.
  place("m/00/tiny.dll");
  KernelImage copy;
  ASSERT_EQ(map(u"C:\\m\\00\\tiny.dll", copy), kz::STATUS_SUCCESS);
  EXPECT_NE(copy.base, image.base);
  EXPECT_EQ(sim::mapped_images().size(), 2u);
  EXPECT_EQ(sim::leak_report().size(), 2u) << "mapped images count as leaks until unmapped";

  EXPECT_EQ(unmap(image.section), kz::STATUS_SUCCESS);
  EXPECT_EQ(unmap(copy.section), kz::STATUS_SUCCESS);
  EXPECT_TRUE(sim::mapped_images().empty());
  EXPECT_EQ(map(path, again), kz::STATUS_SUCCESS) << "mappable again once unmapped";
  EXPECT_EQ(unmap(again.section), kz::STATUS_SUCCESS);
}

TEST_F(KernelSide, RefusesWhatTheKernelRefuses) {
  KernelImage image;
  EXPECT_LT(map(u"C:\\m\\missing.dll", image), 0);
  // The temporary stream closes at the end of the statement, so the text is on disk before map
  // reads it.
  std::ofstream(dir_ + "/m/text.dll") << "not an image";
  EXPECT_LT(map(u"C:\\m\\text.dll", image), 0);
  // This call goes round map, so the record is cleared by hand. A length of 24 is 4 bytes short of
  // the 28 in the record.
  std::memset(&image, 0, sizeof image);
  EXPECT_LT(set_info_(kz::SYSTEM_LOAD_GDI_DRIVER_INFORMATION, &image, 24), 0) << "short record";
  EXPECT_TRUE(sim::mapped_images().empty());
  EXPECT_LT(unmap(0x1234), 0);
  // The refused loads above are ordinary failures and add no fault; only the unknown section does.
  EXPECT_EQ(sim::faults().size(), 1u) << "unmapping an unknown section is the caller's bug";
  sim::reset();
}

TEST_F(KernelSide, LoadHookSeesThePathBeforeTheMapping) {
  std::string seen;
  // The hook gets the host path that the C: path was turned into, and replaces the DLL there with
  // plain text.
  sim::set_image_load_hook([&](const std::string& path) {
    seen = path;
    std::ofstream(path) << "swapped";  // the race an attacker would run
  });
  KernelImage image;
  // The file was a good DLL until the hook ran, so a failure here shows that its content is read
  // after the hook.
  EXPECT_LT(map(u"C:\\m\\tiny.dll", image), 0);
  EXPECT_EQ(seen, dir_ + "/m/tiny.dll");
}

// Each test starts with the DLL mapped by the kernel side. TearDown unmaps it before the base
// class cleans up, because a mapped image counts as a leak.
class Resources : public KernelSide {
 protected:
  void SetUp() override {
    KernelSide::SetUp();
    ASSERT_EQ(map(u"C:\\m\\tiny.dll", image_), kz::STATUS_SUCCESS);
  }
  void TearDown() override {
    unmap(image_.section);
    KernelSide::TearDown();
  }
  // LdrFindResource_U then LdrAccessResource; the data as a string.
  kz::NtStatus fetch(kz::uptr type, const char16_t* name, kz::uptr language, std::string* data) {
    auto* base = reinterpret_cast<void*>(image_.base);
    // The three levels of a PE resource tree, from the outside in. The name travels as a pointer
    // value in a slot of the same type as the numeric ones.
    const kz::uptr path[3] = {type, reinterpret_cast<kz::uptr>(name), language};
    const void* entry = nullptr;
    auto find = routine<decltype(Routines::LdrFindResource_U)>("LdrFindResource_U");
    kz::NtStatus status = find(base, path, 3, &entry);
    // A failed search ends here with its own status, so LdrAccessResource is never handed an entry
    // that was not found, and data keeps its old value.
    if (status != kz::STATUS_SUCCESS) return status;
    void* address = nullptr;
    kz::u32 size = 0;
    status = routine<decltype(Routines::LdrAccessResource)>("LdrAccessResource")(base, entry,
                                                                                 &address, &size);
    // The length comes from size and not from a terminator, so binary data with zero bytes comes
    // through whole.
    if (status == kz::STATUS_SUCCESS) *data = std::string(static_cast<const char*>(address), size);
    return status;
  }
  KernelImage image_;
};

TEST_F(Resources, NamedDataResourcesAreFoundCaseInsensitively) {
  std::string data;
  ASSERT_EQ(fetch(10, u"DATA", 0x409, &data), kz::STATUS_SUCCESS);
  EXPECT_EQ(data, "payload");
  ASSERT_EQ(fetch(10, u"data", 0x409, &data), kz::STATUS_SUCCESS);
  EXPECT_EQ(data, "payload");
  ASSERT_EQ(fetch(10, u"DATA", 0x407, &data), kz::STATUS_SUCCESS);
  EXPECT_EQ(data, "nutzlast");
  ASSERT_EQ(fetch(10, u"RSRC", 0x409, &data), kz::STATUS_SUCCESS);
  // 12 bytes come before the text and "group" has 5, so 12 + 5 = 17 leaves no room for a
  // terminator.
  ASSERT_EQ(data.size(), 17u);
  EXPECT_EQ(data[4], 2);
  EXPECT_EQ(data.substr(12), "group");
}

TEST_F(Resources, MissingPiecesGiveTheKernelsStatus) {
  std::string data;
  // The status tells at which level the search stopped: 0xC000008A for the type, 0xC000008B for
  // the name. A missing language is no failure, as the last fetch shows.
  EXPECT_EQ(fetch(3, u"DATA", 0x409, &data), static_cast<kz::NtStatus>(0xC000008A)) << "type";
  EXPECT_EQ(fetch(10, u"DAT", 0x409, &data), static_cast<kz::NtStatus>(0xC000008B))
      << "name prefix";
  EXPECT_EQ(fetch(10, u"DATAX", 0x409, &data), static_cast<kz::NtStatus>(0xC000008B))
      << "longer name";
  ASSERT_EQ(fetch(10, u"RSRC", 0x40C, &data), kz::STATUS_SUCCESS) << "another language falls back";
  EXPECT_EQ(data.size(), 17u);
}

// Passed to the DLL's tiny_work as a bare pointer, so the order and sizes of the fields must match
// what the DLL expects. record_work never touches runs, so a count of 1 was written by the DLL.
struct WorkContext {
  unsigned (*host)(unsigned, ...);
  unsigned runs;
};
bool g_work_on_kernel_stack = false;
std::thread::id g_work_thread;
unsigned g_work_device = 0;
// The test expects level 0, so starting at -1 keeps a callback that never ran from passing.
int g_work_irql = -1;
// Called by tiny_work on the worker thread. It stays on the stack it was called on, so the flag
// tells where the work item itself runs. The test reads these globals only after drain_work_items.
extern "C" KZ_SIM_CALLBACK unsigned record_work(unsigned device, ...) {
  g_work_on_kernel_stack = sim::on_kernel_stack();
  g_work_irql = routine<decltype(Routines::KeGetCurrentIrql)>("KeGetCurrentIrql")();
  g_work_thread = std::this_thread::get_id();
  g_work_device = device;
  return 0;
}

TEST_F(KernelSide, WorkItemsRunOnAWorkerOnItsKernelStack) {
  std::string error;
  auto tiny = sim::PeImage::map_file(TINY_DLL_PATH, &error);
  ASSERT_TRUE(tiny) << error;
  auto work = reinterpret_cast<kz::WorkItemRoutine>(tiny->find_export("tiny_work"));
  ASSERT_NE(work, nullptr);
  auto allocate = routine<decltype(Routines::IoAllocateWorkItem)>("IoAllocateWorkItem");
  auto queue = routine<decltype(Routines::IoQueueWorkItem)>("IoQueueWorkItem");
  auto release = routine<decltype(Routines::IoFreeWorkItem)>("IoFreeWorkItem");

  // A work item belongs to a device object; without one there is no item.
  EXPECT_EQ(allocate(nullptr), nullptr);
  void* device = reinterpret_cast<void*>(sim::default_device_object());
  void* item = allocate(device);
  ASSERT_NE(item, nullptr);
  WorkContext context{record_work, 0};
  // With the caller raised to 2, the 0 that the callback records can only be the worker's own
  // level.
  sim::set_irql(2);  // the caller's level; the worker runs at PASSIVE_LEVEL
  // Without the hold, the worker might finish before the next two checks, and their result would
  // depend on timing.
  sim::hold_work_items(true);
  queue(item, work, kz::DELAYED_WORK_QUEUE, &context);
  EXPECT_EQ(sim::pending_work_items(), 1u);
  EXPECT_EQ(context.runs, 0u) << "held";
  sim::hold_work_items(false);
  // Waits for the released item to run; the results below are read only after this.
  sim::drain_work_items();
  EXPECT_EQ(context.runs, 1u);
  EXPECT_TRUE(g_work_on_kernel_stack);
  EXPECT_NE(g_work_thread, std::this_thread::get_id());
  EXPECT_EQ(g_work_device, static_cast<unsigned>(sim::default_device_object()));
  EXPECT_EQ(g_work_irql, 0);
  // The worker's stack use is measured apart from run_on_kernel_stack, which this test does not
  // call.
  EXPECT_GT(sim::work_item_stack_high_water(), 0u);

  EXPECT_EQ(sim::leak_report().size(), 1u) << "the work item is not freed yet";
  release(item);
  EXPECT_TRUE(sim::leak_report().empty());
}

TEST_F(KernelSide, UnmappingAnImageWithItsWorkStillQueuedIsAFault) {
  KernelImage image;
  ASSERT_EQ(map(u"C:\\m\\tiny.dll", image), kz::STATUS_SUCCESS);
  const sim::PeImage* pe = sim::PeImage::at_base(reinterpret_cast<void*>(image.base));
  auto work = reinterpret_cast<kz::WorkItemRoutine>(pe->find_export("tiny_work"));
  void* item = routine<decltype(Routines::IoAllocateWorkItem)>("IoAllocateWorkItem")(
      reinterpret_cast<void*>(sim::default_device_object()));
  WorkContext context{record_work, 0};
  // Keeps the routine in the queue, so that the unmapping below happens while it still points into
  // the image.
  sim::hold_work_items(true);
  routine<decltype(Routines::IoQueueWorkItem)>("IoQueueWorkItem")(item, work,
                                                                  kz::DELAYED_WORK_QUEUE, &context);
  // The call itself succeeds and the mistake shows only in the fault list, so a caller that looks
  // at the status alone would miss it.
  EXPECT_EQ(unmap(image.section), kz::STATUS_SUCCESS);
  ASSERT_EQ(sim::faults().size(), 1u);
  EXPECT_NE(sim::faults()[0].find("still queued"), std::string::npos);
  sim::reset();  // drops the queued routine unrun
  EXPECT_EQ(context.runs, 0u);
}

TEST_F(KernelSide, ZwCreateFileMakesCopyDirectories) {
  auto create = routine<decltype(Routines::ZwCreateFile)>("ZwCreateFile");
  auto close_handle = routine<decltype(Routines::ZwClose)>("ZwClose");
  const std::u16string path = u"\\??\\C:\\m\\00\\";
  // Lengths count bytes, not characters: the 12 characters of the path give 24, and the maximum
  // adds 2 for the terminator, 26.
  kz::UnicodeString name{static_cast<kz::u16>(path.size() * 2),
                         static_cast<kz::u16>(path.size() * 2 + 2),
                         const_cast<kz::wchar*>(path.c_str())};
  // An OBJECT_ATTRIBUTES laid out by hand as six 32-bit words: its own size of 24, no root handle,
  // the name, the flags and two null pointers.
  std::uint32_t attributes[6] = {
      24, 0, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&name)), 0x240, 0, 0};
  std::uint32_t io_status[2] = {};
  kz::KernelHandle handle = nullptr;
  auto make = [&] {
    // Disposition 2 creates and never opens, so running this same lambda again once the folder
    // exists has to fail.
    return create(&handle, 0x100001, reinterpret_cast<kz::ObjectAttributes*>(attributes),
                  reinterpret_cast<kz::IoStatusBlock*>(io_status), nullptr, 0x80, 3, 2, 0x204021,
                  nullptr, 0);
  };
  ASSERT_EQ(make(), kz::STATUS_SUCCESS);
  // The second word of the status block tells what the call did.
  EXPECT_EQ(io_status[1], 2u) << "FILE_CREATED";
  struct stat st;
  EXPECT_TRUE(stat((dir_ + "/m/00").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  EXPECT_EQ(close_handle(handle), kz::STATUS_SUCCESS);
  EXPECT_LT(make(), 0) << "it exists now";
  auto calls = sim::kernel_file_calls();
  // The refused call is logged as well, which makes two entries.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].options, 0x204021u);
  EXPECT_EQ(calls[0].attributes, 0x240u);
  EXPECT_LT(close_handle(handle), 0);
  EXPECT_EQ(sim::faults().size(), 1u) << "closing twice is the caller's bug";
  sim::reset();
}

// ZwCreateFile and the routines on its handles, called as the loader calls
// them. Links are symbolic links here; "o" stands for a place outside the
// module folder "m".
class KernelFiles : public KernelSide {
 protected:
  using QueryFile = kz::NtStatus(KZ_STDCALL*)(kz::KernelHandle, kz::IoStatusBlock*, void*, kz::u32,
                                              kz::u32);
  using WriteFile = kz::NtStatus(KZ_STDCALL*)(kz::KernelHandle, kz::KernelHandle, void*, void*,
                                              kz::IoStatusBlock*, const void*, kz::u32,
                                              const kz::i64*, kz::u32*);
  // These are or-ed together in the options argument. kReparsePoint opens a link itself instead of
  // what it leads to.
  static constexpr kz::u32 kDirectory = 0x1, kNonDirectory = 0x40, kDeleteOnClose = 0x1000,
                           kReparsePoint = 0x200000, kSynchronous = 0x20;
  // kOpen fails on a name that is not there, and kCreate on one that is.
  static constexpr kz::u32 kOpen = 1, kCreate = 2;
  // Only kWrite has the write bit 0x2 and only kDelete has the delete bit 0x10000. The refusals
  // for missing access rest on that.
  static constexpr kz::u32 kRead = 0x100081, kWrite = 0x100002, kDelete = 0x110000;

  // The links lie in m and their targets in o, so a change to a link can be told from a change to
  // its target. o/none is left out on purpose, which makes m/dangling lead nowhere.
  void SetUp() override {
    KernelSide::SetUp();
    std::filesystem::create_directories(dir_ + "/o/target");
    std::ofstream(dir_ + "/o/file.txt") << "outside";
    std::filesystem::create_symlink(dir_ + "/o/target", dir_ + "/m/dirlink");
    std::filesystem::create_symlink(dir_ + "/o/file.txt", dir_ + "/m/filelink");
    std::filesystem::create_symlink(dir_ + "/o/none", dir_ + "/m/dangling");
  }
  kz::NtStatus open(const std::u16string& name, kz::KernelHandle root, kz::u32 access,
                    kz::u32 share, kz::u32 disposition, kz::u32 options, kz::KernelHandle& handle) {
    // The string is counted, so the maximum may equal the length and leave out the terminator.
    kz::UnicodeString counted{static_cast<kz::u16>(name.size() * 2),
                              static_cast<kz::u16>(name.size() * 2),
                              const_cast<kz::wchar*>(name.c_str())};
    // With a null root the name is taken from the simulated root, as in m\dirlink; otherwise it is
    // relative to the folder behind that handle.
    std::uint32_t attributes[6] = {24, word(root), word(&counted), 0x240, 0, 0};
    std::uint32_t io_status[2] = {};
    handle = nullptr;
    // kSynchronous makes the handle keep a file position. write depends on it, since it passes no
    // offset.
    return create_(&handle, access, reinterpret_cast<kz::ObjectAttributes*>(attributes),
                   reinterpret_cast<kz::IoStatusBlock*>(io_status), nullptr, 0x80, share,
                   disposition, options | kSynchronous, nullptr, 0);
  }
  // FileBasicInformation's attributes, or the failed status.
  std::uint32_t attributes(kz::KernelHandle h, kz::u32 length = 40, kz::u32 info_class = 4) {
    // FileBasicInformation has four 8-byte times, then the attributes at 4 * 8 = 32, and is padded
    // to 40 bytes.
    std::uint8_t basic[40] = {};
    std::uint32_t io_status[2] = {};
    const kz::NtStatus status =
        query_(h, reinterpret_cast<kz::IoStatusBlock*>(io_status), basic, length, info_class);
    std::uint32_t attributes;
    std::memcpy(&attributes, basic + 32, 4);
    // Both kinds of result share one word. A failed status has the top bit set, so it cannot be
    // taken for attributes such as 0x10 or 0x420.
    return status < 0 ? static_cast<std::uint32_t>(status) : attributes;
  }
  kz::NtStatus write(kz::KernelHandle h, const std::string& bytes, std::uint32_t& written) {
    std::uint32_t io_status[2] = {};
    const kz::NtStatus status =
        write_(h, nullptr, nullptr, nullptr, reinterpret_cast<kz::IoStatusBlock*>(io_status),
               bytes.data(), static_cast<kz::u32>(bytes.size()), nullptr, nullptr);
    // io_status starts at zero, so a call that fills in nothing gives 0 here and not the count of
    // an earlier write.
    written = io_status[1];
    return status;
  }
  // Keeps the whole address only where pointers have 32 bits, as the records here require.
  static std::uint32_t word(const void* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
  }
  std::string read(const std::string& rel) { return read_test_file(dir_ + "/" + rel); }

  decltype(Routines::ZwCreateFile) create_ =
      routine<decltype(Routines::ZwCreateFile)>("ZwCreateFile");
  decltype(Routines::ZwClose) close_ = routine<decltype(Routines::ZwClose)>("ZwClose");
  QueryFile query_ = routine<QueryFile>("ZwQueryInformationFile");
  WriteFile write_ = routine<WriteFile>("ZwWriteFile");
};

TEST_F(KernelFiles, LinksAreFollowedUnlessOpenedAsThemselves) {
  constexpr std::uint32_t kFolder = 0x10, kFile = 0x20, kLink = 0x400;
  // A row opens one name. With kReparsePoint the link itself answers, so m\dirlink gives 0x10 |
  // 0x400 = 0x410; without it the target answers with 0x10. Where a row expects a refusal, its
  // attributes are not looked at.
  struct Case {
    const char16_t* name;
    kz::u32 options;
    kz::NtStatus status;
    std::uint32_t attributes;
  } cases[] = {
      {u"m\\dirlink", kDirectory | kReparsePoint, kz::STATUS_SUCCESS, kFolder | kLink},
      {u"m\\dirlink", kDirectory, kz::STATUS_SUCCESS, kFolder},
      {u"m\\filelink", kNonDirectory | kReparsePoint, kz::STATUS_SUCCESS, kFile | kLink},
      {u"m\\filelink", kNonDirectory, kz::STATUS_SUCCESS, kFile},
      {u"m\\filelink", kDirectory | kReparsePoint, static_cast<kz::NtStatus>(0xC0000103),
       0},  // not a directory
      {u"m\\dirlink", kNonDirectory | kReparsePoint, static_cast<kz::NtStatus>(0xC00000BA),
       0},  // a directory
      {u"m\\dangling", kNonDirectory | kReparsePoint, kz::STATUS_SUCCESS, kFile | kLink},
      {u"m\\dangling", kNonDirectory, static_cast<kz::NtStatus>(0xC0000034), 0},  // name not found
  };
  for (const Case& c : cases) {
    const std::string what = sim::narrow(c.name) + " options " + std::to_string(c.options);
    kz::KernelHandle h;
    ASSERT_EQ(open(c.name, nullptr, kRead, 7, kOpen, c.options, h), c.status) << what;
    // A refused open gives no handle to query or close.
    if (c.status != kz::STATUS_SUCCESS) continue;
    EXPECT_EQ(attributes(h), c.attributes) << what;
    EXPECT_EQ(close_(h), kz::STATUS_SUCCESS);
  }
  // FILE_CREATE never opens what is there, a link included.
  for (const char16_t* name : {u"m\\dirlink", u"m\\filelink", u"m\\dangling"}) {
    kz::KernelHandle h;
    EXPECT_EQ(open(name, nullptr, kWrite, 1, kCreate, kNonDirectory, h),
              static_cast<kz::NtStatus>(0xC0000035))
        << sim::narrow(name);
  }
  // A create that followed m\dangling would have made this file.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/o/none"));
  // A name relative to a link opened as itself does not resolve; relative to
  // the folder a followed link leads to, it does.
  kz::KernelHandle link, folder, made;
  ASSERT_EQ(open(u"m\\dirlink", nullptr, kRead, 3, kOpen, kDirectory | kReparsePoint, link),
            kz::STATUS_SUCCESS);
  EXPECT_LT(open(u"x", link, kWrite, 1, kCreate, kNonDirectory, made), 0);
  ASSERT_EQ(open(u"m\\dirlink", nullptr, kRead, 3, kOpen, kDirectory, folder), kz::STATUS_SUCCESS);
  ASSERT_EQ(open(u"x", folder, kWrite, 1, kCreate, kNonDirectory, made), kz::STATUS_SUCCESS);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/o/target/x"));
  for (kz::KernelHandle h : {link, folder, made}) EXPECT_EQ(close_(h), kz::STATUS_SUCCESS);
  // This query is the one fault of the test: the refused opens above, the one relative to the link
  // included, add none.
  EXPECT_EQ(attributes(link), static_cast<std::uint32_t>(0xC0000008)) << "closed";
  EXPECT_EQ(sim::faults().size(), 1u) << "a closed handle is the caller's bug";
  sim::reset();
}

TEST_F(KernelFiles, DeleteOnCloseRemovesTheNameItOpened) {
  kz::KernelHandle h;
  // kReparsePoint makes the link itself the opened object, so the deletion applies to the link.
  ASSERT_EQ(open(u"m\\filelink", nullptr, kDelete, 7, kOpen,
                 kNonDirectory | kDeleteOnClose | kReparsePoint, h),
            kz::STATUS_SUCCESS);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ + "/m/filelink")) << "until the close";
  EXPECT_EQ(close_(h), kz::STATUS_SUCCESS);
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ + "/m/filelink"));
  EXPECT_EQ(read("o/file.txt"), "outside") << "the link went, not what it led to";
  EXPECT_EQ(open(u"m\\tiny.dll", nullptr, kRead, 7, kOpen, kNonDirectory | kDeleteOnClose, h),
            kz::STATUS_INVALID_PARAMETER)
      << "without DELETE access";
  KernelImage image;
  ASSERT_EQ(map(u"C:\\m\\tiny.dll", image), kz::STATUS_SUCCESS);
  EXPECT_EQ(open(u"m\\tiny.dll", nullptr, kDelete, 7, kOpen, kNonDirectory | kDeleteOnClose, h),
            static_cast<kz::NtStatus>(0xC0000121))
      << "a mapped image cannot be deleted";
  EXPECT_EQ(unmap(image.section), kz::STATUS_SUCCESS);
  // Neither refused open may leave a deletion behind that the unmapping would then carry out.
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/m/tiny.dll"));
}

TEST_F(KernelFiles, WritesQueriesAndShareAccess) {
  const std::string tiny = read("m/tiny.dll");
  kz::KernelHandle copy, reader, writer, folder;
  // In the share argument 1 lets others read, 2 write and 4 delete. This writer passes 1, so the
  // second writer below is refused although it shares everything itself.
  ASSERT_EQ(open(u"m\\copy.dll", nullptr, kWrite, 1, kCreate, kNonDirectory, copy),
            kz::STATUS_SUCCESS);
  std::uint32_t written = 0;
  ASSERT_EQ(write(copy, tiny.substr(0, 100), written), kz::STATUS_SUCCESS);
  EXPECT_EQ(written, 100u);
  ASSERT_EQ(write(copy, tiny.substr(100), written), kz::STATUS_SUCCESS);
  EXPECT_EQ(read("m/copy.dll"), tiny) << "each write at the position the last one left";
  // The writer shares reading only: a second writer is refused, a reader
  // that shares writing is let in; the kernel, sharing reading and deleting
  // only, does not map the file while it is open for writing.
  EXPECT_EQ(open(u"m\\copy.dll", nullptr, kWrite, 7, kOpen, kNonDirectory, writer),
            static_cast<kz::NtStatus>(0xC0000043));
  // Share 3 is 1 + 2. It has to include writing, because a writer is already open.
  ASSERT_EQ(open(u"m\\copy.dll", nullptr, kRead, 3, kOpen, kNonDirectory, reader),
            kz::STATUS_SUCCESS);
  KernelImage image;
  EXPECT_EQ(map(u"C:\\m\\copy.dll", image), static_cast<kz::NtStatus>(0xC0000043));
  EXPECT_EQ(write(reader, "x", written), static_cast<kz::NtStatus>(0xC0000022))
      << "no write access";
  // 39 is one byte short of the record and fails on the length; the next query has the right
  // length and fails on its class.
  EXPECT_EQ(attributes(reader, 39), static_cast<std::uint32_t>(kz::STATUS_INFO_LENGTH_MISMATCH));
  EXPECT_EQ(attributes(reader, 40, 5), static_cast<std::uint32_t>(0xC0000003))
      << "only basic information";
  EXPECT_EQ(close_(copy), kz::STATUS_SUCCESS);
  // The reader is still open, so it was the writer alone that kept the file from being mapped.
  ASSERT_EQ(map(u"C:\\m\\copy.dll", image), kz::STATUS_SUCCESS);
  EXPECT_EQ(unmap(image.section), kz::STATUS_SUCCESS);
  ASSERT_EQ(open(u"m", nullptr, kRead, 3, kOpen, kDirectory, folder), kz::STATUS_SUCCESS);
  // The handle was opened with kRead, like reader above, yet the status differs: being a folder is
  // checked before the access.
  EXPECT_EQ(write(folder, "x", written), static_cast<kz::NtStatus>(0xC0000010))
      << "a folder has no data";
  for (kz::KernelHandle h : {reader, folder}) EXPECT_EQ(close_(h), kz::STATUS_SUCCESS);
}

}  // namespace

namespace {

// An independent walk of an export table: name -> address.
std::uintptr_t exported(std::uint32_t base, const char* name) {
  auto* b = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(base));
  // Copies the bytes out instead of casting the pointer, so the address need not be aligned.
  auto u32 = [](const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  };
  auto u16 = [](const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  };
  // The letters MZ read as a little-endian word. Without them there is no table to walk, and the
  // answer is 0, as for an unknown name.
  if (u16(b) != 0x5A4D) return 0;
  // Offset 0x3C of a PE file leads to the NT headers. In PE32 the export directory entry lies 0x78
  // = 120 bytes further: 4 for the signature, 20 for the file header and 96 for the fields before
  // the directories.
  const std::uint8_t* nt = b + u32(b + 0x3C);
  const std::uint8_t* dir = b + u32(nt + 0x78);
  // In the export directory, offset 24 holds the number of names, and 28, 32 and 36 the offsets of
  // the address, name and ordinal tables, all counted from the base.
  for (std::uint32_t i = 0; i < u32(dir + 24); ++i) {
    if (std::strcmp(reinterpret_cast<const char*>(b + u32(b + u32(dir + 32) + 4 * i)), name) != 0)
      continue;
    // The position of a name is not the position of its address. The ordinal table, 2 bytes an
    // entry, turns i into an index for the address table, 4 bytes an entry.
    const std::uint16_t index = u16(b + u32(dir + 36) + 2 * i);
    return base + u32(b + u32(dir + 28) + 4 * index);
  }
  return 0;
}

TEST_F(KernelSide, OlderKernelsFindRoutinesInTheKernelAndHalExports) {
  auto query = routine<decltype(Routines::ZwQuerySystemInformation)>("ZwQuerySystemInformation");
  // A 4-byte count and two records of 284 bytes, 572 in all.
  std::vector<std::uint8_t> list(4 + 2 * 284);
  kz::u32 got = 0;
  ASSERT_EQ(query(kz::SYSTEM_MODULE_INFORMATION, list.data(), list.size(), &got),
            kz::STATUS_SUCCESS);
  std::uint32_t kernel, hal;
  // The base lies 8 bytes into a record: at 4 + 8 = 12 for the kernel, which comes first, and at 4
  // + 284 + 8 = 296 for the HAL.
  std::memcpy(&kernel, &list[4 + 8], 4);
  std::memcpy(&hal, &list[4 + 284 + 8], 4);
  for (const char* name : {"MmIsAddressValid", "ZwSetSystemInformation", "IoQueueWorkItem",
                           "ZwClose", "MmSystemRangeStart", "RtlGetVersion"})
    EXPECT_EQ(exported(kernel, name), sim::routine_address(name)) << name;
  EXPECT_EQ(exported(kernel, "KeGetCurrentIrql"), 0u) << "a HAL routine on x86";
  EXPECT_EQ(exported(hal, "KeGetCurrentIrql"), sim::routine_address("KeGetCurrentIrql"));
}

}  // namespace
}  // namespace kz_test
