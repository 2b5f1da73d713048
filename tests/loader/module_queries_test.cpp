// Answers from a record: optional outputs, required arguments, and the build
// date when no host converts the time stamp.

#include "loader/module_queries.h"
#include "bridge/host_memory.h"
#include "loader/module_record.h"
#include "loader/module_services.h"
#include "tests/support/host_test.h"

namespace kz_test {
namespace {

// Puts the query services to work on one allocated record of module 13 whose time stamp and
// machine kind are set by hand. The tests pass arguments as arrays of host words, outputs as slot
// addresses, then compare the result code and what landed in the slots. A zero word means an
// absent argument, which is skipped for some outputs and refused for others.
class QueriesTest : public kz_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    record_ = kz::new_module_record(13);
    record_->info.time_stamp = 1560000000;
    record_->info.machine_kind = 1;
  }
  void ReleaseBeforeLeakCheck() override { kz::host_free(record_); }
  kz::HostWord rec() const { return reinterpret_cast<kz::HostWord>(record_); }
  kz::ModuleRecord* record_ = nullptr;
};

kz::HostWord at(kz::HostWord& slot) { return reinterpret_cast<kz::HostWord>(&slot); }

TEST_F(QueriesTest, BuildDateWithAndWithoutTheHost) {
  kz::HostWord date = 0, time = 0;
  kz::HostWord a[7] = {rec(), 0, 0, 0, at(date), at(time), 0};
  ASSERT_EQ(kz::svc_get_module_info(a), kz::RESULT_OK);
  // Time stamp 1560000000 is 2019-06-08 13:20:00 UTC. The date packs as year 0x07E3, month 06, day
  // 08, and the time as hour 0x0D, minute 0x14, second 00.
  EXPECT_EQ(date, 0x07E30608u);
  EXPECT_EQ(time, 0x0D1400u);
  kz::set_active_host(nullptr);
  ASSERT_EQ(kz::svc_get_module_info(a), kz::RESULT_OK);
  kz::set_active_host(sim::sim_service);
  EXPECT_EQ(date, 0x076C0100u);  // 1900-01-00
  EXPECT_EQ(time, 0u);
}

TEST_F(QueriesTest, RequiredArgumentsAndOptionalOutputs) {
  // service starts at 7 so that the 0 expected later must have been written by the call.
  kz::HostWord number = 0, kind = 0, name = 0, service = 7;
  kz::HostWord identity[4] = {rec(), at(number), 0, at(name)};
  ASSERT_EQ(kz::svc_get_module_identity(identity), kz::RESULT_OK);
  EXPECT_EQ(number, 13u);
  // 217 is the offset of short_name, so the output is an address inside the record, usable only
  // while the record lives.
  EXPECT_EQ(name, rec() + 217);
  EXPECT_EQ(kind, 0u);  // its slot was 0: skipped
  kz::HostWord no_record[4] = {0, at(number), at(kind), at(name)};
  EXPECT_EQ(kz::svc_get_module_identity(no_record), kz::RESULT_BAD_ARGUMENT);
  kz::HostWord info_without_record[7] = {0, at(name), 0, 0, 0, 0, 0};
  EXPECT_EQ(kz::svc_get_module_info(info_without_record), kz::RESULT_BAD_ARGUMENT);
  kz::HostWord service_without_out[2] = {rec(), 0};
  EXPECT_EQ(kz::svc_get_module_service(service_without_out), kz::RESULT_BAD_ARGUMENT);
  kz::HostWord service_args[2] = {rec(), at(service)};
  ASSERT_EQ(kz::svc_get_module_service(service_args), kz::RESULT_OK);
  EXPECT_EQ(service, 0u);  // no interface record
  kz::HostWord find_without_out[2] = {13, 0};
  EXPECT_EQ(kz::svc_find_module(find_without_out), kz::RESULT_BAD_ARGUMENT);
}

}  // namespace
}  // namespace kz_test
