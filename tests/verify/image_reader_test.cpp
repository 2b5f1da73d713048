// HostFileReader: the words it hands the host's file services, what it
// reports when the host refuses, and that it owns (closes) its handle.

#include <string>

#include "bridge/host_services.h"
#include "tests/verify/pe_image_test_base.h"
#include "verify/image_reader.h"

namespace {

using kz::HostFileReader;
using kz::HostWord;

class ImageReaderTest : public kz_test::PeImageTestBase {
 protected:
  // The argument words of the only logged call of a service.
  std::vector<HostWord> words_of(kz::u32 code) {
    std::vector<HostWord> found;
    int calls = 0;
    for (const auto& call : sim::call_log()) {
      if (call.code != code) continue;
      ++calls;
      found = call.words;
    }
    EXPECT_EQ(calls, 1) << "service " << code;
    return found;
  }
};

TEST_F(ImageReaderTest, ReadSeekAndSizeReachTheHostWithTheirWords) {
  std::string content(100, 0);
  for (int i = 0; i < 100; ++i) content[i] = static_cast<char>(i);
  const HostWord handle = open_bytes(content);
  HostFileReader reader(handle);
  EXPECT_EQ(reader.handle(), handle);

  sim::clear_call_log();
  EXPECT_EQ(reader.size(), 100);
  std::vector<HostWord> w = words_of(kz::HOST_FILE_SIZE);
  ASSERT_GE(w.size(), 2u);
  EXPECT_EQ(w[0], handle);

  sim::clear_call_log();
  EXPECT_EQ(reader.seek(10, kz::SEEK_FROM_START), 10);
  w = words_of(kz::HOST_SEEK_FILE);
  ASSERT_GE(w.size(), 5u);
  EXPECT_EQ(w[0], handle);
  EXPECT_EQ(w[1], 10u);
  EXPECT_EQ(w[2], 0u);
  EXPECT_EQ(w[3], kz::SEEK_FROM_START);

  sim::clear_call_log();
  unsigned char buffer[8] = {};
  ASSERT_EQ(reader.read(buffer, 5), 5);
  EXPECT_EQ(buffer[0], 10);
  EXPECT_EQ(buffer[4], 14);
  w = words_of(kz::HOST_READ_FILE);
  ASSERT_GE(w.size(), 6u);
  EXPECT_EQ(w[0], handle);
  EXPECT_EQ(w[1], reinterpret_cast<HostWord>(buffer));
  EXPECT_EQ(w[2], 5u);
  EXPECT_EQ(w[3], static_cast<HostWord>(-1)) << "offset -1: the current position";
  EXPECT_EQ(w[4], static_cast<HostWord>(-1));
  EXPECT_NE(w[5], 0u);

  // From the current position; the high word of the offset travels apart.
  EXPECT_EQ(reader.seek(3, kz::SEEK_FROM_CURRENT), 18);
  ASSERT_EQ(reader.read(buffer, 1), 1);
  EXPECT_EQ(buffer[0], 18);
  sim::clear_call_log();
  EXPECT_EQ(reader.seek(0x100000005LL, kz::SEEK_FROM_START), 0x100000005LL);
  w = words_of(kz::HOST_SEEK_FILE);
  ASSERT_GE(w.size(), 3u);
  EXPECT_EQ(w[1], 5u);
  EXPECT_EQ(w[2], 1u);
  EXPECT_EQ(reader.read(buffer, 8), 0) << "a read past the end delivers nothing";
}

TEST_F(ImageReaderTest, HostRefusalsGiveMinusOne) {
  HostFileReader reader(open_bytes(std::string(64, 'a')));
  unsigned char buffer[4];
  sim::fail_call(kz::HOST_READ_FILE, 1, kz::RESULT_FAILED);
  EXPECT_EQ(reader.read(buffer, 4), -1);
  sim::fail_call(kz::HOST_SEEK_FILE, 1, kz::RESULT_FAILED);
  EXPECT_EQ(reader.seek(0, kz::SEEK_FROM_START), -1);
  sim::fail_call(kz::HOST_FILE_SIZE, 1, kz::RESULT_FAILED);
  EXPECT_EQ(reader.size(), -1);
  EXPECT_EQ(reader.seek(-1, kz::SEEK_FROM_START), -1)
      << "the host refuses a position before the start";
}

TEST_F(ImageReaderTest, TheReaderClosesItsHandleUnlessReleased) {
  {
    HostFileReader reader(open_bytes(std::string(8, 'a')));
    EXPECT_EQ(sim::open_handles(), 1u);
  }
  EXPECT_EQ(sim::open_handles(), 0u);
  EXPECT_EQ(sim::count_calls(kz::HOST_CLOSE_FILE), 1u);

  const HostWord handle = open_bytes(std::string(8, 'a'));
  {
    HostFileReader reader(handle);
    EXPECT_EQ(reader.release(), handle);
    EXPECT_EQ(reader.handle(), 0u);
  }
  EXPECT_EQ(sim::open_handles(), 1u) << "a released handle stays open";
  kz::host_close_file(handle);
}

TEST_F(ImageReaderTest, WithoutHandleOrHostNothingIsCalled) {
  unsigned char buffer[4];
  sim::clear_call_log();
  {
    HostFileReader reader(0);
    EXPECT_EQ(reader.read(buffer, 4), -1);
    EXPECT_EQ(reader.seek(0, kz::SEEK_FROM_START), -1);
    EXPECT_EQ(reader.size(), -1);
  }
  EXPECT_TRUE(sim::call_log().empty());

  const HostWord handle = open_bytes(std::string(8, 'a'));
  sim::clear_call_log();
  {
    HostFileReader reader(handle);
    kz::set_active_host(nullptr);
    EXPECT_EQ(reader.read(buffer, 4), -1);
    EXPECT_EQ(reader.seek(0, kz::SEEK_FROM_START), -1);
    EXPECT_EQ(reader.size(), -1);
    kz::set_active_host(sim::sim_service);
  }
  EXPECT_EQ(sim::call_log().size(), 1u) << "only the close, once the host is back";
}

}  // namespace
