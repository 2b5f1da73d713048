// The resource table lookup behind service 3032, on tables built in the test.

#include <array>
#include <cstdint>
#include <vector>

#include "loader/resource_table.h"
#include "tests/support/host_test.h"

namespace kz_test {
namespace {

using kz::ResourceItem;

// A table body (the bytes from T on): groups first, then items, then data.
class TableBuilder {
 public:
  // Fields go into the table unchecked, so a test can describe broken items. A lookup succeeds
  // only when size and second_size agree.
  struct Item {
    std::uint32_t id, size, data_offset, second_size;
  };
  // first_item is a byte offset from the start of the table, not an index into the items.
  TableBuilder& group(std::uint32_t type, std::uint32_t count, std::uint32_t first_item) {
    groups_.push_back({type, count, first_item});
    return *this;
  }
  TableBuilder& item(Item i) {
    items_.push_back(i);
    return *this;
  }
  // Groups at 0, items right after them, then `tail` bytes of data.
  std::vector<std::uint8_t> build(std::size_t tail = 32) const {
    std::vector<std::uint8_t> out;
    // A group takes 16 bytes: type, count, first item and a zero word. An item takes 24, with two
    // zero words at its end.
    for (const auto& g : groups_) {
      word(out, g[0]);
      word(out, g[1]);
      word(out, g[2]);
      word(out, 0);
    }
    for (const auto& i : items_) {
      word(out, i.id);
      word(out, i.size);
      word(out, i.data_offset);
      word(out, i.second_size);
      word(out, 0);
      word(out, 0);
    }
    for (std::size_t k = 0; k < tail; ++k) out.push_back(static_cast<std::uint8_t>(k));
    return out;
  }
  std::uint32_t items_start() const { return static_cast<std::uint32_t>(16 * groups_.size()); }

 private:
  static void word(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // Emits the low byte first, so the table is little-endian whatever machine builds it.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::array<std::uint32_t, 3>> groups_;
  std::vector<Item> items_;
};

kz::ResultCode lookup(const std::vector<std::uint8_t>& table, std::uint32_t groups,
                      std::uint32_t type, std::uint32_t id, ResourceItem& item) {
  // The window covers the vector's own memory, and a found item points into it, so the table must
  // outlive the item.
  return kz::find_resource_item(kz::ByteWindow(table.data(), table.size()), groups, type, id, item);
}

// Two groups, the second of type 5 repeating the first's type; items 0-1 in
// group 0, item 2 (id 9) in group 1.
std::vector<std::uint8_t> two_groups_of_one_type(std::uint32_t& data_at) {
  TableBuilder b;
  // The groups fill bytes 0 to 31. The first group's two items start at 32 and take 48 bytes, so
  // the second group's item is at 80 and the data starts at 32 + 72 = 104.
  b.group(5, 2, 32).group(5, 1, 32 + 48);
  data_at = 32 + 3 * 24;
  // Item 9 is well formed and its data lies inside the table, so a failure to find it can only
  // come from the choice of group.
  b.item({1, 4, data_at, 4}).item({2, 8, data_at + 4, 8}).item({9, 2, data_at, 2});
  return b.build();
}

TEST(ResourceTableTest, FindsItemsOfTheFirstGroupOfAType) {
  std::uint32_t data_at;
  auto table = two_groups_of_one_type(data_at);
  struct Case {
    std::uint32_t type, id;
    kz::ResultCode result;
    std::uint32_t offset, size;
  } cases[] = {
      {5, 1, kz::RESULT_OK, data_at, 4},
      {5, 2, kz::RESULT_OK, data_at + 4, 8},
      {5, 9, kz::RESULT_NOT_FOUND, 0, 0},  // id sits in the second group of type 5
      {6, 1, kz::RESULT_NOT_FOUND, 0, 0},
  };
  for (const Case& c : cases) {
    ResourceItem item{nullptr, 0};
    EXPECT_EQ(lookup(table, 2, c.type, c.id, item), c.result) << c.type << "/" << c.id;
    if (c.result != kz::RESULT_OK) continue;
    // Comparing addresses shows that the data is handed out in place, not copied.
    EXPECT_EQ(item.data, table.data() + c.offset);
    EXPECT_EQ(item.size, c.size);
  }
}

TEST(ResourceTableTest, RefusalsAndBounds) {
  const std::uint32_t items = 16;
  // Several rows would pass a check done in wrapped 32-bit arithmetic: 16 * 0x10000001 becomes 16,
  // the size of that whole table, 0xFFFFFFFE + 4 becomes 2, and 8 + 0xFFFFFFFF becomes 7. The rows
  // with a bad group count use type 7 while the lookup asks for 5, so the search cannot end early
  // on a match.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> table;
    std::uint32_t groups;
    kz::ResultCode result;
  } cases[] = {
      {"group with no items", TableBuilder().group(5, 0, items).build(), 1, kz::RESULT_NOT_FOUND},
      {"unequal sizes", TableBuilder().group(5, 1, items).item({1, 4, 0, 5}).build(), 1,
       kz::RESULT_SIZE_MISMATCH},
      {"group count beyond the table", TableBuilder().group(7, 1, items).build(0), 0x10000000,
       kz::RESULT_NO_RESOURCES},
      {"group count wrapping 16 * count", TableBuilder().group(7, 1, items).build(0), 0x10000001,
       kz::RESULT_NO_RESOURCES},
      {"first item outside", TableBuilder().group(5, 1, 0xFFFFFFF0u).build(), 1,
       kz::RESULT_NO_RESOURCES},
      {"item count beyond the table", TableBuilder().group(5, 0x0AAAAAAB, items).build(0), 1,
       kz::RESULT_NO_RESOURCES},
      {"item data outside", TableBuilder().group(5, 1, items).item({1, 4, 0xFFFFFFFEu, 4}).build(),
       1, kz::RESULT_NO_RESOURCES},
      {"item data size outside",
       TableBuilder().group(5, 1, items).item({1, 0xFFFFFFFFu, 8, 0xFFFFFFFFu}).build(), 1,
       kz::RESULT_NO_RESOURCES},
  };
  for (const Case& c : cases) {
    ResourceItem item{nullptr, 0};
    EXPECT_EQ(lookup(c.table, c.groups, 5, 1, item), c.result) << c.what;
  }
}

TEST(ResourceTableTest, ItemDataMayEndExactlyAtTheTableEnd) {
  TableBuilder b;
  // The item's data offset is 64, leaving 24 bytes of the tail unused in front of it, so its 8
  // bytes are the last ones in the table.
  b.group(5, 1, 16).item({1, 8, 16 + 24 + 24, 8});
  auto table = b.build(32);  // data offset 64, 8 bytes, table ends at 16+24+32 = 72
  ResourceItem item{nullptr, 0};
  ASSERT_EQ(lookup(table, 1, 5, 1, item), kz::RESULT_OK);
  EXPECT_EQ(item.data + item.size, table.data() + table.size());
  // With one byte less the table ends at 71 while the data still ends at 72, which must be
  // refused. Together the two lookups fix the bound from both sides.
  table.pop_back();
  EXPECT_EQ(lookup(table, 1, 5, 1, item), kz::RESULT_NO_RESOURCES);
}

}  // namespace
}  // namespace kz_test
