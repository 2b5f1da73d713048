// The record layout other loader instances read in place.

#include <cstddef>

#include <gtest/gtest.h>

#include "loader/module_record.h"

namespace kz_test {
namespace {

// Pins the byte layout of the module record and of the kernel image block by comparing the
// compiler's offsets and sizes with literal numbers. The record is packed: the one-byte valid flag
// at 4 puts module_number at the odd offset 5. Moving, resizing or inserting a field therefore
// breaks a row here.
TEST(ModuleRecordTest, FieldsSitAtTheirFixedOffsets) {
  using kz::ModuleRecord;
  // The expected values are written out as numbers, not derived from neighbouring fields, so a
  // shift cannot move both sides of the comparison together.
  struct Field {
    const char* name;
    std::size_t offset, expected, size, expected_size;
  } fields[] = {
      {"size", offsetof(ModuleRecord, size), 0, sizeof(ModuleRecord::size), 4},
      {"valid", offsetof(ModuleRecord, info.valid), 4, sizeof(kz::ModuleInfo::valid), 1},
      {"module_number", offsetof(ModuleRecord, info.module_number), 5, 4, 4},
      {"machine_kind", offsetof(ModuleRecord, info.machine_kind), 9, 4, 4},
      {"time_stamp", offsetof(ModuleRecord, info.time_stamp), 13, 4, 4},
      {"info_type1", offsetof(ModuleRecord, info.info_type1), 17, 4, 4},
      {"info_type3", offsetof(ModuleRecord, info.info_type3), 21, 4, 4},
      {"description", offsetof(ModuleRecord, info.description), 25,
       sizeof(kz::ModuleInfo::description), 192},
      {"short_name", offsetof(ModuleRecord, info.short_name), 217,
       sizeof(kz::ModuleInfo::short_name), 16},
      {"started", offsetof(ModuleRecord, started), 233, sizeof(ModuleRecord::started), 1},
      {"image", offsetof(ModuleRecord, image), 234, sizeof(ModuleRecord::image), 4},
      {"entry", offsetof(ModuleRecord, entry), 238, sizeof(ModuleRecord::entry), 4},
      {"interface_record", offsetof(ModuleRecord, interface_record), 242,
       sizeof(ModuleRecord::interface_record), 4},
      {"resource_table", offsetof(ModuleRecord, resource_table), 246,
       sizeof(ModuleRecord::resource_table), 4},
      {"group_count", offsetof(ModuleRecord, group_count), 250, sizeof(ModuleRecord::group_count),
       4},
  };
  // Non-fatal checks let one run name every field that moved.
  for (const Field& f : fields) {
    EXPECT_EQ(f.offset, f.expected) << f.name;
    EXPECT_EQ(f.size, f.expected_size) << f.name;
  }
  // group_count starts at 250 and takes 4 bytes, so 254 also rules out padding at the end.
  EXPECT_EQ(sizeof(ModuleRecord), 254u);
  ModuleRecord record{};
  // The slot must be the interface_record field within the record itself, at 242, not a copy kept
  // elsewhere.
  EXPECT_EQ(reinterpret_cast<char*>(kz::interface_slot(&record)) -
                reinterpret_cast<char*>(&record),
            242);
}

// image_size at 24 fills the last four of the 28 bytes.
TEST(ModuleRecordTest, KernelImageLayout) {
  EXPECT_EQ(sizeof(kz::KernelImage), 28u);
  EXPECT_EQ(offsetof(kz::KernelImage, image_base), 8u);
  EXPECT_EQ(offsetof(kz::KernelImage, section_object), 12u);
  EXPECT_EQ(offsetof(kz::KernelImage, image_size), 24u);
}

}  // namespace
}  // namespace kz_test
