// loader_service: which codes are served, refused or forwarded, both calling
// forms, and the loader's own small services.

#include <string>

#include "bridge/host_files.h"
#include "entry/dispatcher.h"
#include "entry/loader_state.h"
#include "tests/entry/lifecycle_fixture.h"

namespace kz_test {
namespace {

using kz::loader_service;

// Calls in the unpacked form always pass eight words: the 64-bit build reads
// that many.
ResultCode call(u32 code, HostWord a0 = 0, HostWord a1 = 0, HostWord a2 = 0, HostWord a3 = 0,
                HostWord a4 = 0, HostWord a5 = 0) {
  // The two trailing words are written as HostWord(0) because the callee reads full host words
  // from a variadic list; a plain 0 would be passed as an int.
  return loader_service(code, a0, a1, a2, a3, a4, a5, HostWord(0), HostWord(0));
}

ResultCode call_packed(u32 code, const HostWord* words) {
  // The flag is or'ed into the code and the only argument after it is the address of the word
  // array, so a null pointer here means a call without arguments.
  return loader_service(code | kz::SERVICE_PACKED, words);
}

HostWord word(const void* p) { return reinterpret_cast<HostWord>(p); }

std::u16string base_directory() { return std::u16string(kz::base_directory()); }

// A host code the loader passes on; the simulator knows how many words it
// takes, so its log shows them.
constexpr u32 kForwarded = kz::HOST_TIME_TO_FIELDS;

class DispatcherTest : public LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    // 4242 is none of the results these tests expect from the loader itself, so seeing it shows
    // that the host's answer came back unchanged.
    sim::override_service(kForwarded, 4242);
    ASSERT_EQ(start_loader(host, 0), kz::RESULT_OK);
    // The log is cleared last, so host calls made while the loader starts do not count in a test.
    sim::clear_call_log();
  }
};

bool is_served(u32 code) {
  // The list has gaps: 3019, 3030, 3034, 3035 and 3038 lie between served codes and must answer
  // 7000.
  static const u32 kServed[] = {3018, 3020, 3021, 3022, 3023, 3024, 3029,
                                3031, 3032, 3033, 3036, 3037, 3039, 60005};
  for (u32 c : kServed)
    if (c == code) return true;
  return false;
}

TEST_F(DispatcherTest, EveryCodeIsServedRefusedOrForwarded) {
  // A packed call without an argument address tells the three apart without
  // running a service: served codes refuse the missing arguments (7010),
  // forwarded codes reach the host exactly as they came, the rest are 7000.
  std::vector<u32> codes;
  for (u32 c = 0; c <= 3100; ++c) codes.push_back(c);
  // Both neighbours of 60005 are tried, to show that it is served alone and not as part of a
  // range.
  for (u32 c : {60004u, 60005u, 60006u, 65535u, 0x7FFFFFFFu}) codes.push_back(c);
  sim::override_service(17, 1717);
  for (u32 code : codes) {
    sim::clear_call_log();
    ResultCode r = call_packed(code, nullptr);
    const std::vector<sim::Call> calls = sim::call_log();
    // Codes 1 to 2999 must give exactly one host call. Code 0 and the tried codes from 3000 up
    // must not reach the host, whether they are served or refused.
    if (code >= 1 && code <= 2999) {
      ASSERT_EQ(calls.size(), 1u) << code;
      EXPECT_EQ(calls[0].code, code);
      EXPECT_TRUE(calls[0].packed) << code;
      EXPECT_TRUE(calls[0].array_missing) << "the missing address was replaced, code " << code;
      // Only 17 has an answer fixed by this test, so it alone checks that the host's result is
      // handed back.
      if (code == 17) EXPECT_EQ(r, 1717u);
    } else {
      EXPECT_TRUE(calls.empty()) << code;
      EXPECT_EQ(r, is_served(code) ? kz::RESULT_BAD_ARGUMENT : kz::RESULT_UNSUPPORTED) << code;
    }
  }
}

TEST_F(DispatcherTest, ForwardsInThePackedFormWithTheCallersWords) {
  // The caller uses the unpacked form, yet the host must see the packed flag and the same words in
  // the array.
  EXPECT_EQ(call(kForwarded, 11, 22, 33), 4242u);
  std::vector<sim::Call> calls = sim::call_log();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, kForwarded);
  EXPECT_TRUE(calls[0].packed);
  EXPECT_EQ(calls[0].words[0], 11u);
  EXPECT_EQ(calls[0].words[1], 22u);
  EXPECT_EQ(calls[0].words[2], 33u);

  const HostWord packed[8] = {44, 55};
  sim::clear_call_log();
  EXPECT_EQ(call_packed(kForwarded, packed), 4242u);
  calls = sim::call_log();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].words[0], 44u);
  EXPECT_EQ(calls[0].words[1], 55u);
}

TEST_F(DispatcherTest, AModuleReachesTheHostsMemoryThroughTheLoader) {
  size_t before = sim::memory_stats().live_blocks;  // the started loader's own
  void* block = nullptr;
  // The host writes the block's address through the second word, so the test passes the address of
  // its own pointer.
  ASSERT_EQ(call(kz::HOST_ALLOC, 64, word(&block)), kz::RESULT_OK);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(sim::memory_stats().live_blocks, before + 1);
  EXPECT_EQ(call(kz::HOST_FREE, word(block)), kz::RESULT_OK);
  EXPECT_EQ(sim::memory_stats().live_blocks, before);
}

TEST_F(DispatcherTest, OwnServicesAnswerAtOnce) {
  EXPECT_EQ(call(3031), kz::RESULT_OK);
  EXPECT_EQ(call(3036), kz::RESULT_OK);
  // Service 3033 refuses a zero first word and accepts the nonzero ones tried here, 0x1234
  // unpacked and 7 packed.
  EXPECT_EQ(call(3033, 0), kz::RESULT_BAD_ARGUMENT);
  EXPECT_EQ(call(3033, 0x1234), kz::RESULT_OK);
  const HostWord handle[1] = {7};
  EXPECT_EQ(call_packed(3033, handle), kz::RESULT_OK);
  for (u32 code : {0u, 3000u, 3009u, 3010u, 3011u, 3019u, 3040u, 3041u, 3042u, 60006u})
    EXPECT_EQ(call(code), kz::RESULT_UNSUPPORTED) << code;
  // Served and refused codes alike must leave the log empty: none of the calls above may touch the
  // host.
  EXPECT_TRUE(sim::call_log().empty());
}

TEST_F(DispatcherTest, BaseDirectoryInBothCallingForms) {
  const std::u16string first = u"C:\\engine\\";
  ASSERT_EQ(call(3023, word(first.c_str())), kz::RESULT_OK);
  EXPECT_EQ(base_directory(), first);

  const std::u16string second = u"/mnt/engine/";
  const HostWord words[1] = {word(second.c_str())};
  ASSERT_EQ(call_packed(3023, words), kz::RESULT_OK);
  EXPECT_EQ(base_directory(), second);

  // Refused: the old directory stays.
  for (const char16_t* bad : {u"C:\\engine", u"", u"x"}) {
    // The three bad paths have no closing separator, while the two accepted above end in a
    // backslash and a slash. The stored directory is read again after each refusal, because a
    // check made after copying would already have overwritten it.
    EXPECT_EQ(call(3023, word(bad)), kz::RESULT_BAD_ARGUMENT);
    EXPECT_EQ(base_directory(), second);
  }
  EXPECT_EQ(call(3023, 0), kz::RESULT_BAD_ARGUMENT);
  EXPECT_EQ(base_directory(), second);
}

TEST_F(DispatcherTest, LongBaseDirectoryKeepsItsFirst289Characters) {
  for (size_t length : {289u, 290u, 300u, 5000u}) {
    std::u16string dir(length - 1, u'a');
    // The letters run from a to z and start again, so a copy that is shifted or taken from the
    // wrong place differs in its text and not only in its length.
    for (size_t i = 0; i < dir.size(); ++i) dir[i] = u'a' + char16_t(i % 26);
    dir += u'\\';
    ASSERT_EQ(call(3023, word(dir.c_str())), kz::RESULT_OK) << length;
    // At 289 the whole path fits. At 290 just the closing backslash is cut off, so a stored
    // directory can lack the separator that the input had to have.
    EXPECT_EQ(base_directory(), dir.substr(0, 289)) << length;
    // The buffer's last element must be the terminator even for an input of 5000 characters.
    EXPECT_EQ(kz::base_directory()[kz::PATH_CAPACITY - 1], 0) << length;
  }
}

TEST_F(DispatcherTest, WithoutHostForwardedCodesReportNoHost) {
  kz::set_active_host(nullptr);
  // Code 100 needs a host and reports that there is none, while 3031 below is answered by the
  // loader and still succeeds.
  EXPECT_EQ(call(100, 8, 0), kz::RESULT_NO_HOST);
  EXPECT_EQ(call(3031), kz::RESULT_OK);
  // The host goes back in place before the fixture's teardown runs.
  kz::set_active_host(host);
}

TEST_F(DispatcherTest, RequestedServiceFunctionWins) {
  EXPECT_EQ(kz::service_for_module(host), host);
  // SetUp cleared the log after the start, so this count covers the lookup above and not the start
  // itself.
  EXPECT_EQ(sim::count_calls(kz::HOST_PROBE_LOADER), 0u) << "probed although a function was named";
}

}  // namespace
}  // namespace kz_test
