// Full loads through the real DLL: the kernel maps the sample modules, they
// start, answer queries and are stopped and unmapped again.

#include <algorithm>

#include "tests/loader/loader_e2e.h"

namespace kz_test {
namespace {

struct ModuleLog {
  std::uint32_t starts, stops, last_flags, data_size, data_first_word, host, record, alloc_result,
      slot_on_entry;
};

class FullLoadTest : public LoaderE2eTest {
 protected:
  void SetUp() override {
    LoaderE2eTest::SetUp();
    sim::set_verify_answer(0);  // the host checks module files and accepts them
  }
  // The module's own log, found through its export table in the mapped image.
  static const ModuleLog& log_of(std::uint32_t record) {
    const sim::PeImage* mapped = sim::PeImage::at_base(record_at(record).image->image_base);
    return *static_cast<const ModuleLog*>(mapped->find_export("module_log"));
  }
  std::uint32_t loader_service_word() {
    return word(reinterpret_cast<const void*>(loader().loader_service()));
  }
  // Starts the loader and loads sample13 as module 13; 0 when that failed.
  std::uint32_t load_sample13() {
    EXPECT_EQ(start(), 0u);
    place("sample13", "kz012k_32.dll");
    Loaded m = load(13);
    EXPECT_EQ(m.result, 0u);
    return m.record;
  }
  std::vector<std::string> mapped_paths() {
    std::vector<std::string> out;
    for (const auto& m : sim::mapped_images()) out.push_back(m.path.substr(root().size()));
    return out;
  }
};

TEST_F(FullLoadTest, LoadStartsTheModuleAndFillsTheRecord) {
  ASSERT_EQ(start(), 0u);
  place("sample13", "kz012k_32.dll");
  sim::clear_call_log();
  Loaded m = load(13);
  ASSERT_EQ(m.result, 0u);
  EXPECT_EQ(sim::verified_paths().size(), 1u);  // no trust store yet: the host verified it
  EXPECT_EQ(mapped_paths(), std::vector<std::string>{"/mods/kz012k_32.dll"});
  // Copied out of the packed record: no reference to an unaligned field.
  const kz::ModuleRecord record = record_at(m.record);
  const kz::u8 started = record.started;
  const kz::u32 groups = record.group_count;
  const kz::ModuleEntryFn entry = record.entry;
  EXPECT_EQ(started, 1);
  EXPECT_EQ(groups, 4u);  // groups in the resource table
  EXPECT_NE(entry, nullptr);

  const ModuleLog& log = log_of(m.record);
  EXPECT_EQ(log.starts, 1u);
  EXPECT_EQ(log.stops, 0u);
  EXPECT_EQ(log.last_flags, kz::FLAG_FROM_LOADER);
  EXPECT_EQ(log.data_first_word, 0x41544144u);  // the DATA resource
  EXPECT_EQ(log.data_size, 4u + 19u);
  EXPECT_EQ(log.record, m.record);
  EXPECT_EQ(log.host, loader_service_word());  // the host does not serve loader codes
  EXPECT_EQ(log.slot_on_entry, loader().interface_address());
  EXPECT_EQ(log.alloc_result, 0u);  // service 100 forwarded to the host

  // 3021: the module's own service function, from word 8 of its interface.
  std::uint32_t service = 0;
  ASSERT_EQ(loader().service(3021, {m.record, word(&service)}), 0u);
  auto fn = reinterpret_cast<sim::DllRunner::ServiceFn>(static_cast<std::uintptr_t>(service));
  EXPECT_EQ(fn(7), 1007u);

  sim::clear_call_log();
  ASSERT_EQ(loader().service(3020, {m.record}), 0u);
  EXPECT_EQ(sim::count_calls(kStopMarker), 1u);
  EXPECT_TRUE(sim::mapped_images().empty());
}

TEST_F(FullLoadTest, ResourceItems) {
  Loaded m = {0, load_sample13()};
  ASSERT_NE(m.record, 0u);
  struct Case {
    std::uint32_t type, id, result;
    const char* text;
  } cases[] = {
      {1, 1, 0, "first item of group 1"},        {1, 2, 0, "second item"},
      {1, 3, kz::RESULT_NOT_FOUND, nullptr},      // only in the second group of type 1
      {2, 7, kz::RESULT_SIZE_MISMATCH, nullptr},  // sizes differ
      {3, 1, kz::RESULT_NOT_FOUND, nullptr},      // group without items
      {9, 1, kz::RESULT_NOT_FOUND, nullptr},
  };
  for (const Case& c : cases) {
    std::uint32_t data = 0, size = 0;
    EXPECT_EQ(loader().service(3032, {m.record, c.type, c.id, word(&data), word(&size)}), c.result)
        << c.type << "/" << c.id;
    if (c.text) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(data))),
                c.text);
      EXPECT_EQ(size, std::strlen(c.text) + 1);
    }
  }
  std::uint32_t data = 0;
  EXPECT_EQ(loader().service(3032, {m.record, 1, 1, 0, 0}), kz::RESULT_BAD_ARGUMENT);
  EXPECT_EQ(loader().service(3032, {0, 1, 1, word(&data), 0}), kz::RESULT_BAD_ARGUMENT);
  EXPECT_EQ(loader().service(3020, {m.record}), 0u);
}

// Modules that map but cannot be used, and files the kernel or the header
// checks refuse: each load ends with RESULT_FAILED, no registry entry and
// nothing mapped; a module that started is stopped again.
TEST_F(FullLoadTest, UnusableModulesAreRefusedCleanly) {
  ASSERT_EQ(start(), 0u);
  struct Case {
    const char* module;
    std::uint32_t number;
    std::size_t starts, stops;
  } cases[] = {
      {"fails20", 20, 1, 0},           // its entry returns 7001
      {"wrongnumber22", 22, 0, 0},     // the info area names module 99
      {"pe32plus25", 25, 0, 0},        // optional header magic 0x20B: no exports reachable
      {"forwarder26", 26, 0, 0},       // module_init_entry is a forwarder
      {"exportsoutside27", 27, 0, 0},  // export directory outside the image
      {"truncated28", 28, 0, 0},      {"bogusheader29", 29, 0, 0},
      {"wrongmachine30", 30, 0, 0},   {"infooutside31", 31, 0, 0},
  };
  for (const Case& c : cases) {
    char file[32];
    std::snprintf(file, sizeof file, "kz%03uk_32.dll", c.number - 1);
    place(c.module, file);
    sim::clear_call_log();
    Loaded m = load(c.number);
    EXPECT_EQ(m.result, kz::RESULT_FAILED) << c.module;
    EXPECT_EQ(sim::count_calls(kStartMarker), c.starts) << c.module;
    EXPECT_EQ(sim::count_calls(kStopMarker), c.stops) << c.module;
    std::uint32_t found = 0;
    EXPECT_EQ(loader().service(3037, {c.number, word(&found)}), kz::RESULT_NOT_FOUND) << c.module;
    EXPECT_TRUE(sim::mapped_images().empty()) << c.module;
  }
}

TEST_F(FullLoadTest, ModulesWithoutAUsableResourceTable) {
  ASSERT_EQ(start(), 0u);
  place("shorttable23", "kz022k_32.dll");    // an 11-byte "RSRC"
  place("hostiletable24", "kz023k_32.dll");  // groups and items pointing outside
  place("plain16", "kz015k_32.dll");         // no marker at all
  Loaded short_table = load(23);
  Loaded hostile = load(24);
  Loaded plain = load(16);
  ASSERT_EQ(short_table.result, 0u);
  ASSERT_EQ(hostile.result, 0u);
  ASSERT_EQ(plain.result, 0u);
  const kz::u8* table = record_at(short_table.record).resource_table;
  EXPECT_EQ(table, nullptr);
  std::uint32_t data = 0;
  EXPECT_EQ(loader().service(3032, {short_table.record, 1, 1, word(&data), 0}),
            kz::RESULT_NO_RESOURCES);
  EXPECT_EQ(loader().service(3032, {hostile.record, 1, 1, word(&data), 0}),
            kz::RESULT_NO_RESOURCES);
  EXPECT_EQ(loader().service(3032, {hostile.record, 2, 1, word(&data), 0}),
            kz::RESULT_NO_RESOURCES);
  std::uint32_t number = 0, description = 0;
  EXPECT_EQ(loader().service(3029, {plain.record, word(&number), 0, 0}), 0u);
  EXPECT_EQ(number, 16u);
  EXPECT_EQ(loader().service(3022, {plain.record, word(&description), 0, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(text_at(description), u"");
  for (Loaded m : {short_table, hostile, plain}) EXPECT_EQ(loader().service(3020, {m.record}), 0u);
}

// A module that returns 0 but leaves its interface slot alone.
TEST_F(FullLoadTest, ModuleWithoutItsOwnInterface) {
  ASSERT_EQ(start(), 0u);
  place("silent21", "kz020k_32.dll");
  Loaded m = load(21);  // the host does not serve loader codes: the loader's interface stays
  ASSERT_EQ(m.result, 0u);
  std::uint32_t service = 0;
  ASSERT_EQ(loader().service(3021, {m.record, word(&service)}), 0u);
  EXPECT_EQ(service, loader_service_word());
  EXPECT_EQ(loader().service(3020, {m.record}), 0u);
}

TEST_F(FullLoadTest, ModuleWithoutInterfaceFailsWhenTheHostServesLoaderCodes) {
  sim::set_probe_answer(0);
  ASSERT_EQ(start(), 0u);
  place("silent21", "kz020k_32.dll");
  sim::clear_call_log();
  Loaded m = load(21);
  EXPECT_EQ(m.result, kz::RESULT_FAILED);
  EXPECT_EQ(sim::count_calls(kStartMarker), 1u);
  EXPECT_EQ(sim::count_calls(kStopMarker), 1u);  // stopped before its image went away
  EXPECT_TRUE(sim::mapped_images().empty());
}

TEST_F(FullLoadTest, VerificationAndMappingRefusals) {
  ASSERT_EQ(start(), 0u);
  place("sample13", "kz012k_32.dll");
  sim::set_verify_answer(kz::RESULT_UNSUPPORTED);  // a host that does not verify refuses every file
  EXPECT_EQ(load(13).result, kz::RESULT_FAILED);
  Loaded unverified = load(13, kz::FLAG_NO_VERIFY);
  ASSERT_EQ(unverified.result, 0u);
  EXPECT_EQ(loader().service(3020, {unverified.record}), 0u);
  sim::set_verify_answer(0);
  EXPECT_EQ(load(13, 0x40).result, kz::RESULT_FAILED);
  EXPECT_EQ(load(13, 0x80).result, kz::RESULT_FAILED);
  // Above PASSIVE_LEVEL no file is touched, header-only loads included.
  sim::set_irql(2);
  sim::clear_call_log();
  EXPECT_EQ(load(13).result, kz::RESULT_FAILED);
  EXPECT_EQ(load(13, kz::FLAG_HEADER_ONLY).result, kz::RESULT_FAILED);
  EXPECT_EQ(sim::count_calls(3), 0u);
  sim::set_irql(0);
  EXPECT_TRUE(sim::mapped_images().empty());
}

TEST_F(FullLoadTest, LoaderStartedWithoutVerificationPassesItOn) {
  ASSERT_EQ(start(kz::FLAG_NO_VERIFY), 0u);
  sim::set_verify_answer(kz::RESULT_UNSUPPORTED);
  place("sample13", "kz012k_32.dll");
  Loaded m = load(13);
  ASSERT_EQ(m.result, 0u);
  EXPECT_EQ(log_of(m.record).last_flags, kz::FLAG_FROM_LOADER | kz::FLAG_NO_VERIFY);
  EXPECT_TRUE(sim::verified_paths().empty());
  EXPECT_EQ(loader().service(3020, {m.record}), 0u);
}

// The kernel maps a file once: further loads map copies in "00", then "01".
TEST_F(FullLoadTest, CopiesOfAFileAlreadyMapped) {
  ASSERT_EQ(start(), 0u);
  place("sample13", "kz012k_32.dll");
  Loaded first = load(13);
  Loaded second = load(13);
  Loaded third = load(13);
  ASSERT_EQ(first.result, 0u);
  ASSERT_EQ(second.result, 0u);
  ASSERT_EQ(third.result, 0u);
  auto paths = mapped_paths();
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/mods/00/kz012k_32.dll", "/mods/01/kz012k_32.dll",
                                             "/mods/kz012k_32.dll"}));
  // Each copy folder is opened relative to the module's folder as itself (a
  // link in its place is not followed), made when missing, and shared
  // without deletion while the copy is written and mapped. Each copy is a new
  // file in it: the third load finds 00's copy mapped, so it neither removes
  // it nor writes over it, and goes on to 01.
  std::vector<std::string> folders, copies;
  for (const auto& c : sim::kernel_file_calls()) {
    const std::string path = c.path.substr(root().size());
    if (c.disposition == 3) {
      folders.push_back(path);
      EXPECT_TRUE(c.relative) << path;
      EXPECT_EQ(c.access, 0x100081u);
      EXPECT_EQ(c.attributes, 0x240u);
      EXPECT_EQ(c.share, 3u);
      EXPECT_EQ(c.options, 0x204021u);
    } else if (c.disposition == 2) {
      copies.push_back(path + (c.status == 0 ? "" : " (refused)"));
      EXPECT_TRUE(c.relative) << path;
      EXPECT_EQ(c.share, 1u);
    }
  }
  EXPECT_EQ(folders, (std::vector<std::string>{"/mods/00", "/mods/00", "/mods/01"}));
  EXPECT_EQ(copies,
            (std::vector<std::string>{"/mods/00/kz012k_32.dll", "/mods/00/kz012k_32.dll (refused)",
                                      "/mods/01/kz012k_32.dll"}));
  std::uint32_t found = 0;
  ASSERT_EQ(loader().service(3037, {13, word(&found)}), 0u);
  EXPECT_EQ(found, third.record);
  ASSERT_EQ(loader().service(3020, {third.record}), 0u);
  ASSERT_EQ(loader().service(3037, {13, word(&found)}), 0u);
  EXPECT_EQ(found, second.record);
  EXPECT_EQ(loader().service(3020, {second.record}), 0u);
  EXPECT_EQ(loader().service(3020, {first.record}), 0u);
  EXPECT_TRUE(sim::mapped_images().empty());
}

// When no copy can be written (a folder stands where each copy would go), the
// hundredth failure ends the load; the copy attempts give back everything.
TEST_F(FullLoadTest, AllHundredCopiesRefused) {
  Loaded first = {0, load_sample13()};
  ASSERT_NE(first.record, 0u);
  char copy[64];
  for (int i = 0; i < 100; ++i) {
    std::snprintf(copy, sizeof copy, "mods/%02d/kz012k_32.dll/x", i);
    write_file(copy, "in the way");
  }
  sim::clear_call_log();
  EXPECT_EQ(load(13).result, kz::RESULT_FAILED);
  // The probe, the mapping's handle and the check's: every copy would have
  // been written from the handle the check read, not from the file opened
  // again by name.
  EXPECT_EQ(sim::count_calls(3), 3u);
  EXPECT_EQ(sim::open_handles(), 0u);
  EXPECT_EQ(sim::mapped_images().size(), 1u);
  EXPECT_EQ(loader().service(3020, {first.record}), 0u);
}

// Above PASSIVE_LEVEL the image is unmapped later by a work item; the last
// stop waits for it.
TEST_F(FullLoadTest, DeferredUnloadAtRaisedIrql) {
  Loaded m = {0, load_sample13()};
  ASSERT_NE(m.record, 0u);
  sim::hold_work_items(true);
  sim::set_irql(2);
  ASSERT_EQ(loader().service(3020, {m.record}), 0u);
  sim::set_irql(0);
  EXPECT_EQ(sim::pending_work_items(), 1u);
  EXPECT_EQ(sim::mapped_images().size(), 1u);
  sim::hold_work_items(false);
  ASSERT_EQ(stop(), 0u);  // waits for the queued unload
  EXPECT_TRUE(sim::mapped_images().empty());
  // The routine signals the stop before it returns to the worker thread, so
  // the worker's own count can lag behind the stop by a moment.
  sim::drain_work_items();
  EXPECT_EQ(sim::work_items_run(), 1u);
}

TEST_F(FullLoadTest, DeferredUnloadWithoutADeviceLeavesTheImage) {
  Loaded m = {0, load_sample13()};
  ASSERT_NE(m.record, 0u);
  sim::set_device_object(std::nullopt);
  sim::set_irql(2);
  sim::clear_call_log();
  ASSERT_EQ(loader().service(3020, {m.record}), 0u);
  sim::set_irql(0);
  EXPECT_EQ(sim::count_calls(kStopMarker), 1u);
  EXPECT_EQ(sim::pending_work_items(), 0u);
  EXPECT_EQ(sim::mapped_images().size(), 1u);  // stays mapped: reported once as a leak
  expect_leaks(1);
}

// A module that started but cannot be entered in the registry is stopped and
// unmapped, and the load reports RESULT_NO_MEMORY instead of handing out a
// record that could never be found or unloaded.
TEST_F(FullLoadTest, RegistryThatCannotGrowRefusesTheLoad) {
  place("sample13", "kz012k_32.dll");
  ASSERT_EQ(start(), 0u);
  std::size_t before = sim::allocation_attempts();
  Loaded measured = load(13);
  ASSERT_EQ(measured.result, 0u);
  const std::size_t load_allocations = sim::allocation_attempts() - before;
  ASSERT_EQ(loader().service(3020, {measured.record}), 0u);
  ASSERT_EQ(stop(), 0u);  // frees the registry's array: the next insert grows it again

  ASSERT_EQ(start(), 0u);
  // The insert's growth comes last in a load: refuse it and its retry.
  std::size_t allocations = 0;
  sim::set_service_hook([&](kz::u32 code, const sim::HostWord*) -> std::optional<kz::ResultCode> {
    if (code == 100 && ++allocations >= load_allocations) return kz::RESULT_NO_MEMORY;
    return std::nullopt;
  });
  sim::clear_call_log();
  Loaded m = load(13);
  sim::set_service_hook(nullptr);
  EXPECT_EQ(m.result, kz::RESULT_NO_MEMORY);
  EXPECT_EQ(m.record, 0u);
  EXPECT_EQ(sim::count_calls(kStartMarker), 1u);
  EXPECT_EQ(sim::count_calls(kStopMarker), 1u);
  EXPECT_TRUE(sim::mapped_images().empty());
  std::uint32_t found = 0;
  EXPECT_EQ(loader().service(3037, {13, word(&found)}), kz::RESULT_NOT_FOUND);
}

TEST_F(FullLoadTest, RestartedLoaderStartsWithAnEmptyRegistry) {
  ASSERT_EQ(start(), 0u);
  place("sample13", "kz012k_32.dll");
  place("numbered7", "kz006k_32.dll");
  Loaded a = load(13, kz::FLAG_HEADER_ONLY);
  ASSERT_EQ(a.result, 0u);
  ASSERT_EQ(stop(), 0u);  // the record stays allocated: the host should have unloaded it
  ASSERT_EQ(start(), 0u);
  std::uint32_t found = 0;
  EXPECT_EQ(loader().service(3037, {13, word(&found)}), kz::RESULT_NOT_FOUND);
  expect_leaks(1);
}

}  // namespace
}  // namespace kz_test
