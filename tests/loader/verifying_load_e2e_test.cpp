// Full loads through the test-PKI build of the real DLL, which verifies every
// module file with its own code against the test root and the test publisher:
// a signed module loads; a changed one is refused before the kernel maps it;
// a file swapped between the verification and the mapping is refused after
// the mapping and unmapped; memory running out anywhere never lets a module
// through; and the whole verifying load fits the kernel stack.

#include "tests/loader/loader_e2e.h"
#include "tests/support/allocation_failures.h"
#include "tests/support/files.h"
#include "tests/support/test_times.h"
#include "tests/verify/expected_rows.h"

namespace kz_test {
namespace {

// The signed module with one byte changed that the signature covers: an
// unused byte of its headers, so the module still runs when a test loads it
// without verification.
std::string tampered(const std::string& signed_module) {
  std::string bytes = read_test_file(sample(signed_module));
  bytes.at(0x170) ^= 0x5A;
  return bytes;
}

class VerifyingLoadTest : public OwnTrustStoreLoadTest {
 protected:
  const char* dll_path() const override { return KZ_TESTPKI_DLL_PATH; }
};

TEST_F(VerifyingLoadTest, SignedModuleLoadsWithTheLoadersOwnVerification) {
  place("sample13_signed", "kz012k_32.dll");
  Loaded m = load(13);
  ASSERT_EQ(m.result, 0u);
  EXPECT_TRUE(sim::verified_paths().empty());  // the host was not asked
  EXPECT_EQ(sim::mapped_images().size(), 1u);
  EXPECT_EQ(loader().service(3020, {m.record}), 0u);
  RecordProperty("verifying_load_stack_bytes", static_cast<int>(stack_high_water()));
  EXPECT_LT(stack_high_water(), 6u * 1024);
}

TEST_F(VerifyingLoadTest, UnsignedOrChangedModulesAreNeverMapped) {
  std::size_t images_before = 0;
  sim::set_image_load_hook([&](const std::string&) { ++images_before; });
  place("sample13", "kz012k_32.dll");  // stamped, not signed
  EXPECT_EQ(load(13).result, kz::RESULT_FAILED);
  write_file("mods/kz012k_32.dll", tampered("sample13_signed"));
  EXPECT_EQ(load(13).result, kz::RESULT_FAILED);
  EXPECT_EQ(images_before, 0u);
  EXPECT_TRUE(sim::verified_paths().empty());
  // Without verification the changed file maps: the refusal was the signature's.
  Loaded unverified = load(13, kz::FLAG_NO_VERIFY);
  ASSERT_EQ(unverified.result, 0u);
  EXPECT_EQ(loader().service(3020, {unverified.record}), 0u);
}

TEST_F(VerifyingLoadTest, FileSwappedAfterVerificationIsUnmappedAndRefused) {
  struct Swap {
    const char* what;
    std::string bytes;
  };
  const Swap swaps[] = {
      {"a changed copy", tampered("sample13_signed")},
      {"another validly signed module", read_test_file(sample("sample15_signed"))},
  };
  // The loader's handle on the file does not share writing: with that
  // guarantee the write is refused (another test shows it); without it, the
  // comparison after the mapping is what refuses the file.
  sim::set_sharing_enforced(false);
  for (const Swap& swap : swaps) {
    SCOPED_TRACE(swap.what);
    place("sample13_signed", "kz012k_32.dll");
    std::size_t mappings = 0;
    sim::set_image_load_hook([&](const std::string& path) {
      EXPECT_TRUE(sim::write_file_as_other(path, swap.bytes));
      ++mappings;
    });
    EXPECT_EQ(load(13).result, kz::RESULT_FAILED);
    EXPECT_EQ(mappings, 1u);                    // the kernel did map it
    EXPECT_TRUE(sim::mapped_images().empty());  // and was made to give it back
    sim::set_image_load_hook(nullptr);
  }
  // The same file left alone loads.
  place("sample13_signed", "kz012k_32.dll");
  Loaded m = load(13);
  ASSERT_EQ(m.result, 0u);
  EXPECT_EQ(loader().service(3020, {m.record}), 0u);
}

// The real DLL's verdict on every signed fixture with the publisher rule (it
// has the test publisher's built in) is the table's: the kernel is asked to
// map exactly the files that verify. (The fixtures are not engine modules, so
// a verified one is refused afterwards, for its header.)
TEST_F(VerifyingLoadTest, FixtureVerdictsMatchTheTable) {
  std::size_t mappings = 0;
  sim::set_image_load_hook([&](const std::string&) { ++mappings; });
  std::size_t checked = 0;
  for (const kz_test::ExpectedRow& r : kz_test::expected_rows()) {
    if (!r.policy) continue;
    SCOPED_TRACE(r.file + ": " + r.why);
    copy_file(kz_test::kFixtures + "signed/" + r.file, "mods/kz012k_32.dll");
    sim::set_current_time(r.time);
    mappings = 0;
    EXPECT_EQ(load(13).result, kz::RESULT_FAILED);
    EXPECT_EQ(mappings, r.result == kz::VERIFY_OK ? 1u : 0u);
    ++checked;
  }
  EXPECT_GT(checked, 40u);
  EXPECT_TRUE(sim::mapped_images().empty());
  // Timestamps and counter-signatures take the deepest path.
  RecordProperty("kernel_stack_high_water", static_cast<int>(stack_high_water()));
  EXPECT_LT(stack_high_water(), 6u * 1024);
}

// Every allocation of a verifying load may fail in turn: the module is then
// refused (never loaded on a verification cut short), and nothing leaks. The
// one allocation the sample module makes itself when it starts is not the
// loader's: the module starts whatever it gets.
TEST_F(VerifyingLoadTest, NoAllocationFailureLetsAModuleThrough) {
  place("sample13_signed", "kz012k_32.dll");
  std::size_t announced_at = 0;
  sim::set_service_hook([&](kz::u32 code, const sim::HostWord*) -> std::optional<kz::ResultCode> {
    if (code == kStartMarker) announced_at = sim::allocation_attempts();
    return std::nullopt;
  });
  std::size_t refused = 0;
  for (AllocationFailures failing(20000); failing.next();) {
    announced_at = 0;
    Loaded m = failing.run([&] { return load(13); });
    if (failing.hit() && announced_at && failing.failing_allocation() == announced_at + 1) {
      if (m.result == 0) EXPECT_EQ(loader().service(3020, {m.record}), 0u);
      continue;  // the module's own allocation
    }
    if (!failing.hit()) {
      ASSERT_EQ(m.result, 0u) << "with no allocation failing";
      EXPECT_EQ(loader().service(3020, {m.record}), 0u);
      continue;
    }
    ASSERT_NE(m.result, 0u) << "allocation " << failing.nth() << " failed and the module loaded";
    EXPECT_TRUE(sim::mapped_images().empty()) << "allocation " << failing.nth();
    ++refused;
  }
  RecordProperty("allocations_of_a_verifying_load", static_cast<int>(refused));
  EXPECT_GT(refused, 100u);
}

}  // namespace
}  // namespace kz_test
