// Finding module files by number through the host's file services.

#include <string>
#include <vector>

#include "entry/bridge/host_services.h"
#include "entry/bridge/host_files.h"
#include "entry/bridge/load_flags.h"
#include "loader/module_locate.h"
#include "tests/support/host_test.h"
#include "tests/support/temp_root.h"

namespace kz_test {
namespace {

constexpr kz::u32 kModule13 = 13;

class LocateTest : public kz_test::HostTest {
 protected:
  // The located path as UTF-8, or the result code as "#code".
  std::string locate(kz::u32 number, const char16_t* directory = u"mods\\", kz::u32 flags = 0) {
    kz::wchar path[kz::PATH_CAPACITY];
    kz::ResultCode r = kz::locate_module(number, directory, flags, u"", path);
    if (r != kz::RESULT_OK) return "#" + std::to_string(r);
    return sim::narrow(path);
  }
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(root_.ok());
    sim::set_root(root_.path());  // after the simulator's reset, which forgets it
  }
  TempRoot root_;
};

TEST_F(LocateTest, VersionedAndDirectFiles) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::size_t>> files;  // path, size
    std::vector<std::string> folders;
    std::string expected;
  } cases[] = {
      {"empty direct file beside a versioned one",
       {{"mods/kz012k_32.dll", 0}, {"mods/kz012k_32/3/kz012k_32.dll", 8}},
       {},
       "mods\\kz012k_32\\3\\kz012k_32.dll"},
      {"highest version holding the file",
       {{"mods/kz012k_32/2/kz012k_32.dll", 8}, {"mods/kz012k_32/7/kz012k_32.dll", 8}},
       {"mods/kz012k_32/10"},
       "mods\\kz012k_32\\7\\kz012k_32.dll"},
      {"names that are not versions are ignored",
       {{"mods/kz012k_32/0/kz012k_32.dll", 8},
        {"mods/kz012k_32/abc/kz012k_32.dll", 8},
        {"mods/kz012k_32/5x/kz012k_32.dll", 8},
        {"mods/kz012k_32/4294967295/kz012k_32.dll", 8},
        {"mods/kz012k_32/99999999999/kz012k_32.dll", 8},
        {"mods/kz012k_32/1/kz012k_32.dll", 8}},
       {},
       "mods\\kz012k_32\\1\\kz012k_32.dll"},
      {"only ignored names: no file",
       {{"mods/kz012k_32/0/kz012k_32.dll", 8}, {"mods/kz012k_32/abc/kz012k_32.dll", 8}},
       {},
       "#6002"},
      {"the suffix k wins, versions included",
       {{"mods/kz012_32.dll", 8}, {"mods/kz012k_32/5/kz012k_32.dll", 8}},
       {},
       "mods\\kz012k_32\\5\\kz012k_32.dll"},
      {"no k file: the plain name", {{"mods/kz012_32/4/kz012_32.dll", 8}}, {},
       "mods\\kz012_32\\4\\kz012_32.dll"},
      {"nothing at all", {}, {"mods"}, "#6002"},
  };
  for (const Case& c : cases) {
    TempRoot root;
    ASSERT_TRUE(root.ok());
    sim::set_root(root.path());
    for (const auto& [path, size] : c.files) root.file(path, size);
    for (const auto& folder : c.folders) root.folder(folder);
    for (bool reversed : {false, true}) {
      sim::set_listing_reversed(reversed);
      EXPECT_EQ(locate(kModule13), c.expected) << c.what << (reversed ? " (reversed)" : "");
    }
  }
}

TEST_F(LocateTest, DirectFileWinsWithoutAnyListing) {
  root_.file("mods/kz012k_32.dll");
  root_.file("mods/kz012k_32/9/kz012k_32.dll");
  sim::clear_call_log();
  EXPECT_EQ(locate(kModule13), "mods\\kz012k_32.dll");
  EXPECT_EQ(sim::count_calls(kz::HOST_FIND_OPEN), 0u);
  EXPECT_EQ(sim::open_handles(), 0u);
}

TEST_F(LocateTest, ModuleZeroFormatsTheLargestNumberCutToFifteenCharacters) {
  root_.file("mods/kz4294967295k_3.dll");
  EXPECT_EQ(locate(0), "mods\\kz4294967295k_3.dll");
}

TEST_F(LocateTest, ExplicitPathIsTakenUnsearched) {
  sim::clear_call_log();
  EXPECT_EQ(locate(kModule13, u"C:\\any\\file.dll", kz::FLAG_EXPLICIT_PATH), "C:\\any\\file.dll");
  EXPECT_EQ(sim::call_log().size(), 0u);
  EXPECT_EQ(locate(kModule13, nullptr, kz::FLAG_EXPLICIT_PATH), "#7010");
}

TEST_F(LocateTest, OverlongDirectoryShortensThePath) {
  std::u16string directory(400, u'd');
  kz::wchar path[kz::PATH_CAPACITY];
  EXPECT_EQ(kz::locate_module(kModule13, directory.c_str(), 0, u"", path), kz::RESULT_FILE_NOT_FOUND);
  EXPECT_EQ(std::char_traits<char16_t>::length(path), std::size_t(kz::PATH_CAPACITY - 1));
}

TEST_F(LocateTest, WithoutAHostNothingIsFound) {
  root_.file("mods/kz012k_32.dll");
  kz::set_active_host(nullptr);
  EXPECT_EQ(locate(kModule13), "#6002");
  kz::set_active_host(sim::sim_service);
}

}  // namespace
}  // namespace kz_test
