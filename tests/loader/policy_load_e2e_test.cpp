// Full loads through the test-PKI build of the real DLL configured with key
// pins and a deny list (tests/verify/fixtures/policy/dll-*.txt): the kernel
// is asked to map exactly the files policy.tsv says verify under those lists,
// a signed sample module still loads, and the deepest verifying load still
// fits the kernel stack.

#include <sstream>

#include "tests/loader/loader_e2e.h"
#include "tests/support/files.h"
#include "tests/verify/expected_rows.h"

namespace kz_test {
namespace {

struct DllRow {
  std::string file, why;
  std::int64_t time = 0;
  int result = 0;
};

// The rows of policy.tsv for the lists the test-policy DLL was built with.
std::vector<DllRow> dll_rows() {
  std::istringstream lines(kz_test::read_test_file(kFixtures + "policy.tsv"));
  std::vector<DllRow> rows;
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string file, time, pins, deny, result, rest;
    std::getline(f, file, '\t');
    std::getline(f, time, '\t');
    std::getline(f, pins, '\t');
    std::getline(f, deny, '\t');
    std::getline(f, result, '\t');
    std::getline(f, rest);
    if (pins == "dll-pins.txt" && deny == "dll-deny.txt")
      rows.push_back({file, rest, std::stoll(time), std::stoi(result)});
  }
  return rows;
}

class PolicyLoadTest : public OwnTrustStoreLoadTest {
 protected:
  const char* dll_path() const override { return KZ_TESTPOLICY_DLL_PATH; }
};

TEST_F(PolicyLoadTest, MapsExactlyTheFilesTheListsLetThrough) {
  std::size_t mappings = 0;
  sim::set_image_load_hook([&](const std::string&) { ++mappings; });
  const std::vector<DllRow> rows = dll_rows();
  ASSERT_GE(rows.size(), 8u);
  std::size_t refused = 0;
  for (const DllRow& r : rows) {
    SCOPED_TRACE(r.file + ": " + r.why);
    copy_file(kFixtures + "signed/" + r.file, "mods/kz012k_32.dll");
    sim::set_current_time(r.time);
    mappings = 0;
    EXPECT_EQ(load(13).result, kz::RESULT_FAILED);  // fixtures are no engine modules
    EXPECT_EQ(mappings, r.result == 0 ? 1u : 0u);
    if (r.result != 0) ++refused;
  }
  EXPECT_GE(refused, 4u);
  EXPECT_TRUE(sim::mapped_images().empty());
  RecordProperty("kernel_stack_high_water", static_cast<int>(stack_high_water()));
  EXPECT_LT(stack_high_water(), 6u * 1024);
}

TEST_F(PolicyLoadTest, PinnedPublishersModuleLoads) {
  place("sample13_signed", "kz012k_32.dll");
  Loaded m = load(13);
  ASSERT_EQ(m.result, 0u);
  EXPECT_TRUE(sim::verified_paths().empty());
  EXPECT_EQ(loader().service(3020, {m.record}), 0u);
}

}  // namespace
}  // namespace kz_test
