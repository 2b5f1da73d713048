// Low resources: for every allocation N of a load-query-unload path, the run
// with the N-th allocation failing ends with a clean result code, leaves no
// registry entry behind and nothing allocated after the last stop.

#include <filesystem>

#include "bridge/host_services.h"
#include "host/failure_injection.h"
#include "tests/loader/loader_e2e.h"

namespace kz_test {
namespace {

class LowResourcesTest : public LoaderE2eTest {
 protected:
  // One life cycle: start, load, query, unload, stop.
  void cycle(std::uint32_t number, std::uint32_t flags) {
    ASSERT_EQ(start(), 0u);
    Loaded m = load(number, flags);
    std::uint32_t found = 0;
    if (m.result == 0) {
      std::uint32_t description = 0, date = 0, data = 0;
      EXPECT_EQ(loader().service(3022, {m.record, word(&description), 0, 0, word(&date), 0, 0}),
                0u);
      loader().service(3032, {m.record, 1, 1, word(&data), 0});
      EXPECT_EQ(loader().service(3020, {m.record}), 0u);
    } else {
      EXPECT_TRUE(m.result == kz::RESULT_FAILED || m.result == kz::RESULT_NO_MEMORY ||
                  m.result == also_refused_)
          << m.result;
      EXPECT_EQ(m.record, 0u);
    }
    // No entry is left behind: only a record loaded before the sweep is found.
    EXPECT_EQ(loader().service(3037, {number, word(&found)}),
              resident_ ? kz::RESULT_OK : kz::RESULT_NOT_FOUND);
    EXPECT_EQ(found, resident_);
    ASSERT_EQ(stop(), 0u);
  }

  // Module 13 in a version subdirectory, loaded and kept: the kernel maps its
  // file, so every further load maps a copy. One more load and unload grows
  // the registry's array once, for good.
  void keep_a_versioned_module_loaded() {
    sim::set_verify_answer(0);
    place("sample13", "kz012k_32/4/kz012k_32.dll");
    ASSERT_EQ(start(), 0u);
    Loaded resident = load(13);
    ASSERT_EQ(resident.result, 0u);
    resident_ = resident.record;
    cycle(13, 0);
  }
  void unload_the_kept_module() {
    EXPECT_EQ(loader().service(3020, {resident_}), 0u);
    ASSERT_EQ(stop(), 0u);
  }

  std::uint32_t resident_ = 0;  // a record of the number loaded before the sweep
  std::uint32_t also_refused_ = kz::RESULT_FAILED;  // another result a refused load may give

  void sweep(std::uint32_t number, std::uint32_t flags) {
    sim::InjectionReport report =
        sim::inject_each_allocation_failure([&] { cycle(number, flags); });
    EXPECT_GT(report.allocations, 2u);
    for (const auto& line : report.problems) ADD_FAILURE() << line;
  }
};

TEST_F(LowResourcesTest, HeaderOnlyLoad) {
  place("sample13", "kz012k_32.dll");
  sweep(13, kz::FLAG_HEADER_ONLY);
}

TEST_F(LowResourcesTest, FullLoad) {
  sim::set_verify_answer(0);
  place("sample13", "kz012k_32.dll");
  sweep(13, 0);
  EXPECT_TRUE(sim::mapped_images().empty());
}

// A module in a version subdirectory, mapped as a copy because the kernel
// already maps the file for another load.
TEST_F(LowResourcesTest, VersionedFileMappedAsACopy) {
  keep_a_versioned_module_loaded();
  sweep(13, 0);
  unload_the_kept_module();
}

// The same copy with each call it makes failing in turn: the kernel's file
// routines (the folders walked and opened, the earlier copy removed, the new
// one made and written, the checks that a folder is no link), the host's
// file opens and reads. Each run ends cleanly, every handle closed.
TEST_F(LowResourcesTest, VersionedFileMappedAsACopyWithCallsFailing) {
  keep_a_versioned_module_loaded();
  auto once = [&] { cycle(13, 0); };
  struct Sweep {
    const char* what;
    sim::InjectionReport report;
    std::size_t calls;  // at least, in one load
  } sweeps[] = {
      {"kernel file routines",
       sim::inject_each_kernel_file_failure(static_cast<std::int32_t>(0xC0000022), once), 8},
      {"file reads", sim::inject_each_call_failure(kz::HOST_READ_FILE, kz::RESULT_FAILED, once), 4},
  };
  also_refused_ = kz::RESULT_FILE_NOT_FOUND;  // when the search's probe is refused
  const sim::InjectionReport opens =
      sim::inject_each_call_failure(kz::HOST_OPEN_FILE, kz::RESULT_FAILED, once);
  EXPECT_GE(opens.allocations, 4u);
  for (const auto& line : opens.problems) ADD_FAILURE() << "file opens: " << line;
  for (const Sweep& sweep : sweeps) {
    EXPECT_GE(sweep.report.allocations, sweep.calls) << sweep.what;
    for (const auto& line : sweep.report.problems) ADD_FAILURE() << sweep.what << ": " << line;
  }
  unload_the_kept_module();
}

// A kernel without the routines that read a file's attributes and write one:
// the loader can neither tell that a file the host checks is no link nor
// copy one, so the load is refused and no copy folder is made.
TEST_F(LowResourcesTest, WithoutTheFileRoutinesALoadIsRefused) {
  sim::resolve_all_but({"ZwQueryInformationFile", "ZwWriteFile"});
  sim::set_verify_answer(0);
  place("sample13", "kz012k_32/4/kz012k_32.dll");
  ASSERT_EQ(start(), 0u);
  EXPECT_EQ(load(13).result, kz::RESULT_FAILED);
  ASSERT_EQ(stop(), 0u);
  EXPECT_TRUE(sim::mapped_images().empty());
  EXPECT_FALSE(std::filesystem::exists(root() + "/kz012k_32/4/00")) << "a copy folder was made";
  sim::resolve_all_routines();
}

}  // namespace
}  // namespace kz_test
