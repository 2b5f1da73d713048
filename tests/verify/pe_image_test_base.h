#pragma once
// Base fixture of the image tests: the simulator's files live in a fresh
// folder, and a test writes a file there and opens it as the loader does.

#include <string>

#include "bridge/host_files.h"
#include "tests/support/host_test.h"
#include "tests/support/temp_root.h"
#include "tests/verify/pe_file_builder.h"

namespace kz_test {

class PeImageTestBase : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(root_.ok());
    sim::set_root(root_.path());
  }

  // Writes the bytes as a file below the root and opens it for verification.
  kz::HostWord open_bytes(const std::string& bytes, const std::string& name = "image.dll") {
    root_.write(name, bytes);
    kz::HostWord handle = 0;
    EXPECT_TRUE(kz::host_open_file(sim::widen("\\" + name).c_str(), kz::ACCESS_VERIFY,
                                   kz::DISPOSITION_EXISTING, handle));
    return handle;
  }
  kz::HostWord open_bytes(const Bytes& bytes) { return open_bytes(as_string(bytes)); }

  kz_test::TempRoot root_;
};

}  // namespace kz_test
