// Finding module files by number through the host's file services.

#include <string>
#include <vector>

#include "bridge/host_files.h"
#include "bridge/host_services.h"
#include "bridge/load_flags.h"
#include "loader/module_locate.h"
#include "tests/support/host_test.h"
#include "tests/support/temp_root.h"

namespace kz_test {
namespace {

// File names carry the number less one, so module 13 is looked for as kz012k_32.dll and then as
// kz012_32.dll.
constexpr kz::u32 kModule13 = 13;

class LocateTest : public kz_test::HostTest {
 protected:
  // The located path as UTF-8, or the result code as "#code".
  std::string locate(kz::u32 number, const char16_t* directory = u"mods\\", kz::u32 flags = 0) {
    // Folding the code and the path into one string lets a table row state either outcome in a
    // single `expected` field.
    kz::ModulePath path;
    kz::ResultCode r = kz::locate_module(number, directory, flags, u"", path);
    if (r != kz::RESULT_OK) return "#" + std::to_string(r);
    // Set only on success: after a "#code" result `named_` still holds the length from an earlier
    // call.
    named_ = path.named_length;
    return sim::narrow(path.text);
  }
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(root_.ok());
    sim::set_root(root_.path());  // after the simulator's reset, which forgets it
  }
  TempRoot root_;
  kz::u32 named_ = 0;  // of the last path found
};

TEST_F(LocateTest, VersionedAndDirectFiles) {
  // A direct file of size 0 does not count as found, so the search goes on to the version folders.
  // A version is a whole decimal number from 1 up to 4294967294: "0", "5x", 4294967295 and a
  // number too large for 32 bits are all ignored. A version folder without the file, such as 10,
  // is passed over for the next lower one that has it. All places for the "k" name are tried
  // before the plain name, so a versioned k file beats a direct plain one.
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
      {"no k file: the plain name",
       {{"mods/kz012_32/4/kz012_32.dll", 8}},
       {},
       "mods\\kz012_32\\4\\kz012_32.dll"},
      {"nothing at all", {}, {"mods"}, "#6002"},
  };
  for (const Case& c : cases) {
    // A root of its own for each row keeps the files of one row from answering for the next.
    TempRoot root;
    ASSERT_TRUE(root.ok());
    sim::set_root(root.path());
    for (const auto& [path, size] : c.files) root.file(path, size);
    for (const auto& folder : c.folders) root.folder(folder);
    // The host may list folders in any order, so the highest version must win whichever way they
    // arrive.
    for (bool reversed : {false, true}) {
      sim::set_listing_reversed(reversed);
      EXPECT_EQ(locate(kModule13), c.expected) << c.what << (reversed ? " (reversed)" : "");
    }
  }
}

TEST_F(LocateTest, DirectFileWinsWithoutAnyListing) {
  root_.file("mods/kz012k_32.dll");
  root_.file("mods/kz012k_32/9/kz012k_32.dll");
  // Cleared here so that the counts below cover this one search.
  sim::clear_call_log();
  EXPECT_EQ(locate(kModule13), "mods\\kz012k_32.dll");
  // The direct file is tried first and ends the search, even with a version 9 present. No folder
  // listing is opened, and no handle is left behind.
  EXPECT_EQ(sim::count_calls(kz::HOST_FIND_OPEN), 0u);
  EXPECT_EQ(sim::open_handles(), 0u);
}

// 0 - 1 wraps to 4294967295, which makes the stem "kz4294967295k_32" 16 characters long. The cut
// to 15 drops the final "2"; ".dll" is added after the cut and so survives whole.
TEST_F(LocateTest, ModuleZeroFormatsTheLargestNumberCutToFifteenCharacters) {
  root_.file("mods/kz4294967295k_3.dll");
  EXPECT_EQ(locate(0), "mods\\kz4294967295k_3.dll");
}

TEST_F(LocateTest, ExplicitPathIsTakenUnsearched) {
  sim::clear_call_log();
  EXPECT_EQ(locate(kModule13, u"C:\\any\\file.dll", kz::FLAG_EXPLICIT_PATH), "C:\\any\\file.dll");
  EXPECT_EQ(named_, 15u) << "the caller named all of it";
  // An empty log shows that an explicit path is returned without asking the host whether the file
  // exists; this one does not.
  EXPECT_EQ(sim::call_log().size(), 0u);
  EXPECT_EQ(locate(kModule13, nullptr, kz::FLAG_EXPLICIT_PATH), "#7010");
  // Without the flag the same argument is a directory to search, and it holds nothing yet.
  EXPECT_EQ(locate(kModule13, u"mods\\", 0), "#6002");
  root_.file("mods/kz012k_32/3/kz012k_32.dll");
  EXPECT_EQ(locate(kModule13, u"mods\\", 0), "mods\\kz012k_32\\3\\kz012k_32.dll");
  // Only "mods\\", 5 characters, came from the caller; the search added the rest.
  EXPECT_EQ(named_, 5u) << "the version folders are the module directory's own";
}

// 289 characters fit a path buffer. A path one longer, cut to fit, would name
// another file (here one placed under that cut name): it is refused instead.
TEST_F(LocateTest, PathsThatDoNotFitAreRefusedNotCut) {
  // A directory of `length` characters: mods\a...a\b...b\.
  auto directory = [](std::size_t length) {
    // The fixed parts are 5 + 200 + 1 + 1 = 207 characters, so `length` must be at least 207 or
    // the subtraction wraps. Two folder names are used because common file systems limit a single
    // name to 255.
    return "mods/" + std::string(200, 'a') + "/" + std::string(length - 207, 'b') + "/";
  };
  // Files are placed with forward slashes, but the locator is given backslashes. The swap is one
  // for one, so the length stays the same.
  auto wide_path = [](const std::string& p) {
    std::u16string w = sim::widen(p);
    for (char16_t& c : w) c = c == u'/' ? u'\\' : c;
    return w;
  };
  // The file name has 13 characters, so a directory of 276 gives exactly 289. Below a directory of
  // 264, version 7 adds 25 and also reaches 289, while version 10 adds 26 and does not fit. Cut to
  // 289 it would end in ".dl", the third file placed there, so choosing that file would show that
  // a path had been cut.
  struct Case {
    const char* what;
    std::size_t length;              // of the directory
    std::vector<std::string> files;  // below it
    std::string expected;            // below it, or "#code"
  } cases[] = {
      {"a direct path of 289 characters fits", 276, {"kz012k_32.dll"}, "kz012k_32.dll"},
      {"one more is refused, the cut name unused", 277, {"kz012k_32.d"}, "#6002"},
      {"a version whose path does not fit is passed over",
       264,
       {"kz012k_32/7/kz012k_32.dll", "kz012k_32/10/kz012k_32.dll", "kz012k_32/10/kz012k_32.dl"},
       "kz012k_32\\7\\kz012k_32.dll"},
  };
  for (const Case& c : cases) {
    TempRoot root;
    ASSERT_TRUE(root.ok());
    sim::set_root(root.path());
    const std::string dir = directory(c.length);
    for (const auto& f : c.files) root.file(dir + f, 8);
    const std::u16string wide_dir = wide_path(dir);
    // The sums in the table hold only if the directory has exactly this length, so the test stops
    // here when it does not.
    ASSERT_EQ(wide_dir.size(), c.length);
    const std::string found = locate(kModule13, wide_dir.c_str());
    if (c.expected[0] == '#') {
      EXPECT_EQ(found, c.expected) << c.what;
    } else {
      EXPECT_EQ(found, sim::narrow(wide_dir.c_str()) + c.expected) << c.what;
    }
  }
  // The root of the last row went out of scope with the loop, so the simulator is pointed back at
  // the fixture's own.
  sim::set_root(root_.path());
  const std::u16string explicit_path = u"C:\\" + std::u16string(287, u'f');
  // An explicit path is held to the same limit: 3 + 287 characters are one too many, and the
  // answer is the same code as for a missing file.
  EXPECT_EQ(locate(kModule13, explicit_path.c_str(), kz::FLAG_EXPLICIT_PATH), "#6002")
      << "290 characters";
  EXPECT_EQ(locate(kModule13, explicit_path.substr(0, 289).c_str(), kz::FLAG_EXPLICIT_PATH),
            sim::narrow(explicit_path.substr(0, 289).c_str()));
}

// The file is in place, so only the missing host can explain the result: the search reports "not
// found" and does not fail in some other way.
TEST_F(LocateTest, WithoutAHostNothingIsFound) {
  root_.file("mods/kz012k_32.dll");
  kz::set_active_host(nullptr);
  EXPECT_EQ(locate(kModule13), "#6002");
  kz::set_active_host(sim::sim_service);
}

}  // namespace
}  // namespace kz_test
