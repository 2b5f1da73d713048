// Loads through the real DLL while someone who can write the module folder
// (but cannot sign as the publisher) works against them: links in place of
// the folders and files the image copy uses, the file swapped during the
// copy or during the host's check, an unsigned header-only record claiming a
// verified module's number, and a base directory so long that every path
// would be cut to the same prefix. Links are what the host's file system
// shows: symbolic links here.

#include <filesystem>
#include <fstream>
#include <map>

#include "bridge/host_services.h"
#include "tests/loader/loader_e2e.h"
#include "tests/support/files.h"
#include "tests/support/test_times.h"

namespace kz_test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kShareAll = 7;

// Every file below a folder (links not followed) and its bytes; a long file
// by its size alone.
std::map<std::string, std::string> files_below(const std::string& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_symlink()) {
      out[fs::relative(it->path(), folder).string()] =
          "-> " + fs::read_symlink(it->path()).string();
      continue;
    }
    if (!it->is_regular_file()) continue;
    const std::string bytes = read_test_file(it->path());
    out[fs::relative(it->path(), folder).string()] =
        bytes.size() <= 64 ? bytes : std::to_string(bytes.size()) + " bytes";
  }
  return out;
}

// The image copy, with the loader's own verification: a signed module
// loaded twice maps a copy the second time.
class ImageCopyTest : public LoaderE2eTest {
 protected:
  const char* dll_path() const override { return KZ_TESTPKI_DLL_PATH; }
  void SetUp() override {
    LoaderE2eTest::SetUp();
    ASSERT_TRUE(outside_.ok());
    sim::set_host_version(sim::HostVersion{});  // the loader builds its own trust store
    sim::set_current_time(JUNE_2025);
    signed_ = read_test_file(sample("sample13_signed"));
    ASSERT_FALSE(signed_.empty());
    ASSERT_EQ(start(), 0u);
  }
  // A link below the root to `target`.
  void link(const std::string& relative, const std::string& target) {
    fs::create_directories(fs::path(root() + "/" + relative).parent_path());
    fs::create_symlink(target, root() + "/" + relative);
  }
  // Loads module 13 from "mods\"; the mapped file below the root, or "" when
  // the load failed.
  std::string load13() {
    Loaded m = load(13);
    loaded_.push_back(m.record);
    if (m.result != 0) return "#" + std::to_string(m.result);
    const kz::KernelImage* image = record_at(m.record).image;
    for (const auto& mapped : sim::mapped_images())
      if (mapped.base == word(image->image_base)) return mapped.path.substr(root().size());
    return "?";
  }
  void TearDown() override {
    for (std::uint32_t record : loaded_)
      if (record) EXPECT_EQ(loader().service(3020, {record}), 0u);
    LoaderE2eTest::TearDown();
  }

  TempRoot outside_;  // a folder outside the module directory, outside the root
  std::string signed_;
  std::vector<std::uint32_t> loaded_;
};

TEST_F(ImageCopyTest, ALinkInPlaceOfACopyFolderIsNotUsed) {
  place("sample13_signed", "kz012k_32.dll");
  fs::create_directories(outside_.path() + "/target");
  link("mods/00", outside_.path() + "/target");
  EXPECT_EQ(load13(), "/mods/kz012k_32.dll");
  EXPECT_EQ(load13(), "/mods/01/kz012k_32.dll");
  EXPECT_TRUE(files_below(outside_.path()).empty()) << "nothing written through the link";
  EXPECT_TRUE(fs::is_symlink(root() + "/mods/00"));
  EXPECT_TRUE(read_test_file(root() + "/mods/01/kz012k_32.dll") == signed_)
      << "the copy is the signed file";
}

TEST_F(ImageCopyTest, ALinkInPlaceOfACopyFileIsRemovedNotWrittenThrough) {
  struct Case {
    const char* what;
    bool target_exists;
  } cases[] = {{"a link to a file outside", true}, {"a link to a missing file outside", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    place("sample13_signed", "kz012k_32.dll");
    const std::string target = outside_.path() + "/precious.txt";
    if (c.target_exists) std::ofstream(target) << "precious";
    link("mods/00/kz012k_32.dll", target);
    EXPECT_EQ(load13(), "/mods/kz012k_32.dll");
    EXPECT_EQ(load13(), "/mods/00/kz012k_32.dll");
    // The link itself went; the copy is a file of its own, the signed bytes.
    EXPECT_FALSE(fs::is_symlink(root() + "/mods/00/kz012k_32.dll"));
    EXPECT_TRUE(read_test_file(root() + "/mods/00/kz012k_32.dll") == signed_)
        << "the copy is the signed file";
    EXPECT_EQ(files_below(outside_.path()),
              c.target_exists ? (std::map<std::string, std::string>{{"precious.txt", "precious"}})
                              : (std::map<std::string, std::string>{}));
    for (std::uint32_t record : loaded_)
      if (record) EXPECT_EQ(loader().service(3020, {record}), 0u);
    loaded_.clear();
    fs::remove_all(root() + "/mods");
    fs::remove_all(target);
  }
}

// A link among the folders between the directory the request named and the
// module's own (a version folder) would lead the copy anywhere: the copy
// fallback refuses, writing nothing. Reading the module through it is not
// refused: what is mapped is verified.
TEST_F(ImageCopyTest, ALinkOnTheWayToTheModulesFolderEndsTheFallback) {
  struct Case {
    const char* what;
    const char* link;    // below mods
    const char* target;  // below the outside folder
  } cases[] = {{"the name folder", "kz012k_32", "versions"},
               {"the version folder", "kz012k_32/4", "v4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string module = outside_.path() + "/" + c.target +
                               (std::string(c.link) == "kz012k_32" ? "/4" : "") + "/kz012k_32.dll";
    fs::create_directories(fs::path(module).parent_path());
    std::ofstream(module, std::ios::binary) << signed_;
    link(std::string("mods/") + c.link, outside_.path() + "/" + c.target);
    EXPECT_EQ(load13(), "/mods/kz012k_32/4/kz012k_32.dll");
    EXPECT_EQ(load13(), "#" + std::to_string(kz::RESULT_FAILED));
    EXPECT_EQ(files_below(outside_.path()).size(), 1u) << "only the module itself";
    for (std::uint32_t record : loaded_)
      if (record) EXPECT_EQ(loader().service(3020, {record}), 0u);
    loaded_.clear();
    fs::remove_all(root() + "/mods");
    fs::remove_all(outside_.path() + "/" + c.target);
  }
}

// The file is renamed away and another put in its place between the check
// and the copy. With Windows' guarantee the loader's open handle keeps the
// rename from happening; without it the copy still holds exactly the bytes
// that were verified, read through the handle the check read.
TEST_F(ImageCopyTest, TheCopyHoldsTheVerifiedBytesWhateverTakesTheFilesPlace) {
  const std::string unsigned_module = read_test_file(sample("sample13"));
  for (bool guarantee : {true, false}) {
    SCOPED_TRACE(guarantee ? "with the sharing guarantee" : "without it");
    place("sample13_signed", "kz012k_32.dll");
    EXPECT_EQ(load13(), "/mods/kz012k_32.dll");
    sim::set_sharing_enforced(guarantee);
    const std::string module = root() + "/mods/kz012k_32.dll";
    int swaps = 0, refused = 0;
    sim::set_image_load_hook([&](const std::string& path) {
      if (path != module || swaps + refused > 0) return;
      if (sim::rename_as_other(module, root() + "/mods/moved.dll") &&
          sim::write_file_as_other(module, unsigned_module))
        ++swaps;
      else
        ++refused;
    });
    EXPECT_EQ(load13(), "/mods/00/kz012k_32.dll");
    sim::set_image_load_hook(nullptr);
    EXPECT_EQ(swaps, guarantee ? 0 : 1);
    EXPECT_EQ(refused, guarantee ? 1 : 0);
    EXPECT_TRUE(read_test_file(root() + "/mods/00/kz012k_32.dll") == signed_)
        << "the copy is the signed file";
    sim::set_sharing_enforced(true);
    for (std::uint32_t record : loaded_)
      if (record) EXPECT_EQ(loader().service(3020, {record}), 0u);
    loaded_.clear();
    fs::remove_all(root() + "/mods");
  }
}

// Copy folders stay on disk. Those of an earlier run (all hundred, with
// their copies) do not use up the indices: an earlier copy is replaced, one
// still mapped is passed over.
TEST_F(ImageCopyTest, CopyFoldersOfAnEarlierRunAreUsedAgain) {
  place("sample13_signed", "kz012k_32.dll");
  char folder[32];
  for (int i = 0; i < 100; ++i) {
    std::snprintf(folder, sizeof folder, "mods/%02d/kz012k_32.dll", i);
    write_file(folder, "an earlier copy");
  }
  EXPECT_EQ(load13(), "/mods/kz012k_32.dll");
  EXPECT_EQ(load13(), "/mods/00/kz012k_32.dll");
  EXPECT_EQ(load13(), "/mods/01/kz012k_32.dll");
  EXPECT_TRUE(read_test_file(root() + "/mods/00/kz012k_32.dll") == signed_)
      << "00 holds the new copy";
  EXPECT_TRUE(read_test_file(root() + "/mods/01/kz012k_32.dll") == signed_)
      << "01 holds the new copy";
  EXPECT_EQ(read_test_file(root() + "/mods/02/kz012k_32.dll"), "an earlier copy");
}

// Without a trust store (host 10.3 and later) the host checks the file by
// name (service 2065). The swap comes after the host accepted the signed
// file, just before the kernel maps it: a changed file is renamed over it,
// or written over it in place.
class HostCheckedLoadTest : public LoaderE2eTest {
 protected:
  void SetUp() override {
    LoaderE2eTest::SetUp();
    signed_ = read_test_file(sample("sample13_signed"));
    // Not the file that was signed: one byte of its headers changed (an
    // unused one, so that the module still runs when it is mapped).
    changed_ = signed_;
    changed_.at(0x170) ^= 0x5A;
    // A host that accepts exactly the signed module's bytes.
    sim::set_service_hook(
        [this](kz::u32 code, const sim::HostWord* w) -> std::optional<kz::ResultCode> {
          if (code != kz::HOST_VERIFY_FILE) return std::nullopt;
          const std::string path = sim::host_path(reinterpret_cast<const kz::wchar*>(w[0]));
          return file_contents(path) == signed_ ? kz::RESULT_OK : kz::RESULT_FAILED;
        });
    ASSERT_EQ(start(), 0u);
  }
  std::string signed_, changed_;
};

TEST_F(HostCheckedLoadTest, AFileSwappedAfterTheHostsCheckIsNeverStarted) {
  enum Swap { RENAME_OVER, WRITE_OVER };
  for (Swap how : {RENAME_OVER, WRITE_OVER}) {
    for (bool guarantee : {true, false}) {
      SCOPED_TRACE(std::string(how == RENAME_OVER ? "rename over" : "write over") +
                   (guarantee ? ", with the sharing guarantee" : ", without it"));
      place("sample13_signed", "kz012k_32.dll");
      write_file("mods/changed.dll", changed_);
      EXPECT_EQ(load(loader(), 13, kz::FLAG_EXPLICIT_PATH, u"mods\\changed.dll").result,
                kz::RESULT_FAILED)
          << "the host refuses the changed file as it is";
      // Whatever the host's own handles share: the loader holds the file.
      sim::set_host_file_sharing(kShareAll);
      sim::set_sharing_enforced(guarantee);
      const std::string module = root() + "/mods/kz012k_32.dll";
      int swapped = 0;
      sim::set_image_load_hook([&](const std::string& path) {
        if (path != module) return;
        swapped += how == RENAME_OVER ? sim::rename_as_other(root() + "/mods/changed.dll", module)
                                      : sim::write_file_as_other(module, changed_);
      });
      sim::clear_call_log();
      Loaded m = load(13);
      sim::set_image_load_hook(nullptr);
      EXPECT_EQ(sim::count_calls(kz::HOST_VERIFY_FILE), 1u);
      if (guarantee) {
        EXPECT_EQ(swapped, 0) << "the swap is refused while the loader holds the file";
        EXPECT_EQ(m.result, 0u);
        EXPECT_TRUE(read_test_file(module) == signed_) << "the file is still the signed one";
        if (m.result == 0) EXPECT_EQ(loader().service(3020, {m.record}), 0u);
      } else {
        EXPECT_EQ(swapped, 1);
        EXPECT_EQ(m.result, kz::RESULT_FAILED)
            << "the mapping does not hold the bytes read before the check";
        EXPECT_EQ(sim::count_calls(kStartMarker), 0u) << "the changed module never ran";
        if (m.result == 0) EXPECT_EQ(loader().service(3020, {m.record}), 0u);
      }
      EXPECT_TRUE(sim::mapped_images().empty());
      sim::set_sharing_enforced(true);
      sim::set_host_file_sharing(1);
    }
  }
}

// The host checks by name, so a link on the module's path would let the
// name lead to another file for the check than for the mapping: the link is
// turned to a signed file while the host looks and back before the kernel
// maps. A module reached through a link below the named directory is not
// left to the host: it is refused before the host is asked.
TEST_F(HostCheckedLoadTest, AModuleReachedThroughALinkIsRefused) {
  struct Case {
    const char* what;
    const char* link;     // below mods, turned between the two targets
    const char* changed;  // target holding the changed module
    const char* good;     // target holding the signed one
    const char* file;     // the module below a target
  } cases[] = {
      {"the file", "kz012k_32.dll", "store/changed.dll", "store/signed.dll", ""},
      {"the version folder", "kz012k_32/4", "store/changed", "store/signed", "/kz012k_32.dll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(std::string("mods/") + c.changed + c.file, changed_);
    write_file(std::string("mods/") + c.good + c.file, signed_);
    const std::string link = root() + "/mods/" + c.link;
    fs::create_directories(fs::path(link).parent_path());
    auto point_to = [&](const char* target) {
      EXPECT_TRUE(!fs::is_symlink(link) || sim::remove_as_other(link));
      fs::create_symlink(root() + "/mods/" + target, link);
    };
    point_to(c.changed);
    sim::set_service_hook(
        [&](kz::u32 code, const sim::HostWord* w) -> std::optional<kz::ResultCode> {
          if (code != kz::HOST_VERIFY_FILE) return std::nullopt;
          point_to(c.good);
          const std::string path = sim::host_path(reinterpret_cast<const kz::wchar*>(w[0]));
          return file_contents(path) == signed_ ? kz::RESULT_OK : kz::RESULT_FAILED;
        });
    sim::set_image_load_hook([&](const std::string&) { point_to(c.changed); });
    sim::clear_call_log();
    Loaded m = load(13);
    sim::set_image_load_hook(nullptr);
    sim::set_service_hook(nullptr);
    EXPECT_EQ(m.result, kz::RESULT_FAILED);
    EXPECT_EQ(sim::count_calls(kz::HOST_VERIFY_FILE), 0u);
    EXPECT_EQ(sim::count_calls(kStartMarker), 0u) << "the changed module never ran";
    if (m.result == 0) EXPECT_EQ(loader().service(3020, {m.record}), 0u);
    EXPECT_TRUE(sim::mapped_images().empty());
    fs::remove_all(root() + "/mods");
  }
}

// A header-only load verifies nothing and takes its number from the file:
// an unsigned file claiming number 13 must not answer for the verified
// module 13 (3037, 3024). With only header-only records, the newest answers.
TEST_F(LoaderE2eTest, AHeaderOnlyRecordDoesNotShadowAStartedModule) {
  sim::set_verify_answer(0);
  ASSERT_EQ(start(), 0u);
  place("sample13", "kz012k_32.dll");
  place("sample13", "claims13.dll");
  const std::u16string shadow_path = u"mods\\claims13.dll";
  auto header_only = [&] {
    Loaded m =
        load(loader(), 13, kz::FLAG_HEADER_ONLY | kz::FLAG_EXPLICIT_PATH, shadow_path.c_str());
    EXPECT_EQ(m.result, 0u);
    return m.record;
  };
  auto found = [&] {
    std::uint32_t record = 0, description = 0;
    EXPECT_EQ(loader().service(3037, {13, word(&record)}), 0u);
    EXPECT_EQ(loader().service(3024, {13, word(&description), 0, 0, 0, 0, 0}), 0u);
    EXPECT_EQ(description, record + 25) << "3024 answers from the record 3037 finds";
    return record;
  };
  const std::uint32_t early_shadow = header_only();
  Loaded verified = load(13);
  ASSERT_EQ(verified.result, 0u);
  const std::uint32_t shadow = header_only();
  EXPECT_EQ(found(), verified.record);
  EXPECT_EQ(loader().service(3020, {verified.record}), 0u);
  EXPECT_EQ(found(), shadow) << "only header-only records left: the newest";
  EXPECT_EQ(loader().service(3020, {shadow}), 0u);
  EXPECT_EQ(found(), early_shadow);
  EXPECT_EQ(loader().service(3020, {early_shadow}), 0u);
}

// A base directory whose module paths do not fit: cut to 289 characters,
// the paths of modules 13, 14 and 25 all named the same file, which one
// signed file could answer for. Each is refused as not found instead.
TEST_F(LoaderE2eTest, PathsCutToOnePrefixNameNoModule) {
  sim::set_verify_answer(0);
  ASSERT_EQ(start(), 0u);
  // 286 characters: D + "kz0" is what every cut path keeps.
  const std::string d = "mods/" + std::string(200, 'a') + "/" + std::string(79, 'b') + "/";
  ASSERT_EQ(d.size(), 286u);
  copy_file(sample("plain16"), d + "kz0");
  std::u16string directory = wide(d);
  for (char16_t& c : directory) c = c == u'/' ? u'\\' : c;
  for (std::uint32_t number : {13u, 14u, 25u}) {
    Loaded m = load(loader(), number, 0, directory.c_str());
    EXPECT_EQ(m.result, kz::RESULT_FILE_NOT_FOUND) << number;
    if (m.result == 0) EXPECT_EQ(loader().service(3020, {m.record}), 0u);
  }
  EXPECT_TRUE(sim::mapped_images().empty());
}

}  // namespace
}  // namespace kz_test
