#pragma once
// Base fixture for tests of product code: the simulator is the active host,
// and every test must leave no block allocated, no lock alive and no fault.

#include <gtest/gtest.h>

#include "host/simulator.h"

namespace kz_test {

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Tests that keep objects alive on purpose until TearDown can release them here.
  virtual void ReleaseBeforeLeakCheck() {}
};

}  // namespace kz_test
