// The registry: growth, order, find and remove, the hand-over in both
// directions (60005 and 3039).

#include <cstdarg>
#include <cstring>
#include <vector>

#include "bridge/host_memory.h"
#include "loader/module_handover.h"
#include "loader/module_registry.h"
#include "tests/support/host_test.h"

namespace kz_test {
namespace {

using kz::ModuleRecord;
using kz::ModuleRegistry;

// Checks the registry, a growable array of record pointers in insertion order, and the byte list
// through which one loader passes its records to another. Tests use either a local registry or the
// global one that the hand-over services work on. A registry owns its array but not the records,
// so the fixture remembers every record it makes and frees it once at the end. That lets one
// record sit in a registry, be removed or be replaced without changing who frees it.
class RegistryTest : public kz_test::HostTest {
 protected:
  ModuleRecord* record(kz::u32 number) {
    ModuleRecord* r = kz::new_module_record(number);
    records_.push_back(r);
    return r;
  }
  void ReleaseBeforeLeakCheck() override {
    // Clearing gives back the arrays only; the records follow in the loop, including those that
    // were never inserted or were dropped by a take-over.
    kz::registry_clear(local_);
    kz::registry_clear(kz::module_registry());
    for (ModuleRecord* r : records_) kz::host_free(r);
  }
  std::vector<ModuleRecord*> entries(const ModuleRegistry& r) {
    return std::vector<ModuleRecord*>(r.entries, r.entries + r.count);
  }
  // Starts with no array and no capacity, so the first insert has to allocate.
  ModuleRegistry local_{nullptr, 0, 0, &kz::HOST_ALLOCATOR};
  std::vector<ModuleRecord*> records_;
};

TEST_F(RegistryTest, InsertsGrowByTheRule) {
  std::vector<kz::u32> capacities;
  for (int i = 0; i < 42; ++i) {
    ASSERT_TRUE(kz::registry_insert(local_, record(1)));
    if (capacities.empty() || capacities.back() != local_.capacity)
      capacities.push_back(local_.capacity);
  }
  // A full array grows by half, rounded down, but at least to the size needed: 1 gives 2, 4 gives
  // 6, 9 gives 13 and 28 gives 42. The 42 inserts end with the last array exactly full.
  EXPECT_EQ(capacities, (std::vector<kz::u32>{1, 2, 3, 4, 6, 9, 13, 19, 28, 42}));
  EXPECT_EQ(entries(local_), records_);
  // A single array block shows that each growth freed the array it replaced.
  EXPECT_EQ(sim::memory_stats().live_blocks, 42u + 1u);  // records and one array
}

// A table that refuses allocations of at least `refuse_from` bytes.
kz::u32 g_refuse_from = 0xFFFFFFFF;
// Refuses by size, so a test can turn down a large request and still let a smaller one through.
void* KZ_CDECL refusing_allocate(kz::u32 size) {
  return size >= g_refuse_from ? nullptr : kz::host_alloc(size);
}
void KZ_CDECL table_free(void* p) { kz::host_free(p); }
const kz::AllocatorTable kRefusingTable = {0, refusing_allocate, table_free};

TEST_F(RegistryTest, RefusedGrowthFallsBackToTheNeededSizeThenFails) {
  local_.allocator = &kRefusingTable;
  g_refuse_from = 0xFFFFFFFF;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(kz::registry_insert(local_, record(1)));
  // Four entries fill capacity 4. Growing by half asks for 6 entries, 24 bytes, and is refused;
  // the retry for 5 entries, 20 bytes, is below the limit.
  g_refuse_from = 6 * 4;  // the preferred 6 entries are refused, exactly 5 are not
  ASSERT_TRUE(kz::registry_insert(local_, record(2)));
  EXPECT_EQ(local_.capacity, 5u);
  // Every size is at least 0, so both the preferred and the exact request fail. The insert must
  // then leave count, capacity and entries as they were.
  g_refuse_from = 0;  // nothing more
  EXPECT_FALSE(kz::registry_insert(local_, record(3)));
  EXPECT_EQ(local_.count, 5u);
  EXPECT_EQ(local_.capacity, 5u);
  // records_ also holds the sixth record, whose insert failed, so only its first five are
  // compared.
  EXPECT_EQ(entries(local_), std::vector<ModuleRecord*>(records_.begin(), records_.begin() + 5));
}

TEST_F(RegistryTest, FindTakesTheMostRecentAndRemoveKeepsOrder) {
  ModuleRecord* first = record(5);
  ModuleRecord* other = record(6);
  ModuleRecord* second = record(5);
  for (ModuleRecord* r : {first, other, second}) ASSERT_TRUE(kz::registry_insert(local_, r));
  // Both first and second have number 5; the later insert wins.
  EXPECT_EQ(kz::registry_find(local_, 5), second);
  EXPECT_EQ(kz::registry_find(local_, 7), nullptr);
  ASSERT_TRUE(kz::registry_remove(local_, second));
  // Removal goes by address, so the older record of the same number becomes visible again.
  EXPECT_EQ(kz::registry_find(local_, 5), first);
  EXPECT_FALSE(kz::registry_remove(local_, second));
  EXPECT_FALSE(kz::registry_remove(local_, record(5)));  // never registered
  ASSERT_TRUE(kz::registry_remove(local_, first));
  EXPECT_EQ(entries(local_), (std::vector<ModuleRecord*>{other}));
  kz::u32 capacity = local_.capacity;
  ASSERT_TRUE(kz::registry_remove(local_, other));
  EXPECT_EQ(local_.count, 0u);
  // Removing entries does not shrink the array, even when the last one goes.
  EXPECT_EQ(local_.capacity, capacity);
}

// A header-only record (no image) verifies nothing: it answers for its
// number only when no record of a mapped, started module does.
TEST_F(RegistryTest, FindPrefersAStartedModuleOverHeaderOnlyRecords) {
  enum Kind { HEADER_ONLY, STARTED, MAPPED_NOT_STARTED };
  struct Case {
    const char* what;
    std::vector<Kind> records;  // oldest first, all of number 9
    std::size_t found;          // index of the record found
  } cases[] = {
      {"a newer header-only record", {STARTED, HEADER_ONLY}, 0},
      {"header-only records on both sides", {HEADER_ONLY, STARTED, HEADER_ONLY}, 1},
      {"two started modules: the newer", {STARTED, STARTED, HEADER_ONLY}, 1},
      {"only header-only records: the newest", {HEADER_ONLY, HEADER_ONLY}, 1},
      {"nothing started: the newest", {MAPPED_NOT_STARTED, HEADER_ONLY}, 1},
  };
  auto* image = reinterpret_cast<kz::KernelImage*>(0x1000);  // never read
  for (const Case& c : cases) {
    std::vector<ModuleRecord*> made;
    for (Kind kind : c.records) {
      ModuleRecord* r = record(9);
      // Header-only records are marked started too, so the flag alone does not make a record
      // preferred: find must also see an image.
      r->started = kind != MAPPED_NOT_STARTED;
      r->image = kind == HEADER_ONLY ? nullptr : image;
      ASSERT_TRUE(kz::registry_insert(local_, r));
      made.push_back(r);
    }
    // The newest entry has another number, so an answer that merely takes the last entry would
    // fail.
    ASSERT_TRUE(kz::registry_insert(local_, record(8)));
    EXPECT_EQ(kz::registry_find(local_, 9), made[c.found]) << c.what;
    // Empties the registry for the next case; the records stay with the fixture.
    kz::registry_clear(local_);
  }
}

TEST_F(RegistryTest, ReplaceAllRefusesCountsThatWouldOverflow) {
  ModuleRecord* a = record(1);
  ASSERT_TRUE(kz::registry_insert(local_, a));
  ModuleRecord* list[1] = {a};
  // In 32 bits, 4 * 0xFFFFFFFF wraps to 0xFFFFFFFC and 4 * 0x40000000 wraps to 0. The list has one
  // entry, so the refusal must come before any copying by count.
  EXPECT_FALSE(kz::registry_replace_all(local_, list, 0xFFFFFFFFu));
  EXPECT_FALSE(kz::registry_replace_all(local_, list, 0x40000000u));  // past the limit
  EXPECT_EQ(entries(local_), (std::vector<ModuleRecord*>{a}));
}

// ------------------------------------------------------------ hand-over

TEST_F(RegistryTest, ExportOfAnEmptyRegistryIsTheBareHeader) {
  kz::ByteVector v = kz::make_byte_vector(&kz::HOST_ALLOCATOR);
  const kz::HostWord a[1] = {reinterpret_cast<kz::HostWord>(&v)};
  ASSERT_EQ(kz::svc_export_modules(a), kz::RESULT_OK);
  // Three little-endian words: header size 12, count 0, and array offset 12, which is just past
  // the header.
  const kz::u8 expected[12] = {0x0C, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0, 0, 0};
  ASSERT_EQ(v.size, 12u);
  EXPECT_EQ(std::memcmp(v.data, expected, 12), 0);
  kz::byte_vector_free(v);
  const kz::HostWord none[1] = {0};
  EXPECT_EQ(kz::svc_export_modules(none), kz::RESULT_BAD_ARGUMENT);
}

// The peer's answer to 60005: these bytes, appended through the vector's table.
std::vector<kz::u8> g_peer_list;
kz::ResultCode g_peer_result = kz::RESULT_OK;

extern "C" kz::ResultCode peer_service(kz::u32 code, ...) {
  if (code != 60005) return kz::RESULT_UNSUPPORTED;
  va_list ap;
  va_start(ap, code);
  auto* v = reinterpret_cast<kz::ByteVector*>(va_arg(ap, kz::HostWord));
  va_end(ap);
  // The append is skipped for an empty list because data() of an empty vector may be null.
  if (!g_peer_list.empty() &&
      !kz::byte_vector_append(*v, g_peer_list.data(), static_cast<kz::u32>(g_peer_list.size()))) {
    ADD_FAILURE() << "the peer's list did not fit the vector";
    return kz::RESULT_NO_MEMORY;
  }
  // The result is returned after the bytes were appended, so a failing peer can still leave a
  // well-formed list behind.
  return g_peer_result;
}

// Writes the header values as given, without matching them to the records, so that cases can state
// false counts and offsets. An array offset above 12 is padded with zeros up to the first entry; a
// smaller one still leaves the whole header.
std::vector<kz::u8> handover_list(kz::u32 header_size, kz::u32 count, kz::u32 array_offset,
                                  const std::vector<ModuleRecord*>& records) {
  std::vector<kz::u8> out(12);
  std::memcpy(&out[0], &header_size, 4);
  std::memcpy(&out[4], &count, 4);
  std::memcpy(&out[8], &array_offset, 4);
  out.resize(array_offset > 12 ? array_offset : 12);
  for (ModuleRecord* r : records) {
    kz::u8 word[4];
    std::memcpy(word, &r, 4);
    out.insert(out.end(), word, word + 4);
  }
  return out;
}

TEST_F(RegistryTest, TakeOverReplacesTheWholeRegistry) {
  ModuleRecord* mine = record(1);
  ModuleRecord* theirs_a = record(2);
  ModuleRecord* theirs_b = record(3);
  ASSERT_TRUE(kz::registry_insert(kz::module_registry(), mine));
  const kz::HostWord a[1] = {reinterpret_cast<kz::HostWord>(&peer_service)};

  g_peer_result = kz::RESULT_OK;
  g_peer_list = handover_list(12, 2, 16, {theirs_a, theirs_b});  // entries after 4 spare bytes
  ASSERT_EQ(kz::svc_take_over_modules(a), kz::RESULT_OK);
  EXPECT_EQ(entries(kz::module_registry()), (std::vector<ModuleRecord*>{theirs_a, theirs_b}));

  // A valid list of no entries is not a refusal: it empties the registry.
  g_peer_list = handover_list(12, 0, 12, {});
  ASSERT_EQ(kz::svc_take_over_modules(a), kz::RESULT_OK);
  EXPECT_EQ(kz::module_registry().count, 0u);
}

TEST_F(RegistryTest, TakeOverRefusalsKeepTheRegistry) {
  ModuleRecord* mine = record(1);
  ModuleRecord* theirs = record(2);
  ASSERT_TRUE(kz::registry_insert(kz::module_registry(), mine));
  const kz::HostWord a[1] = {reinterpret_cast<kz::HostWord>(&peer_service)};
  // The refusals cover arithmetic as well as plain bounds. Two entries from offset 12 need 20
  // bytes but 16 are there, and 4 * 0x40000001 wraps to 4, which would seem to fit the one entry
  // present.
  struct Case {
    const char* what;
    std::vector<kz::u8> list;
    kz::ResultCode peer_result;
  } cases[] = {
      {"peer fails", handover_list(12, 1, 12, {theirs}), kz::RESULT_UNSUPPORTED},
      {"fewer than 12 bytes", std::vector<kz::u8>{12, 0, 0, 0, 1, 0, 0, 0}, kz::RESULT_OK},
      {"header size below 12", handover_list(11, 1, 12, {theirs}), kz::RESULT_OK},
      {"entries past the bytes", handover_list(12, 2, 12, {theirs}), kz::RESULT_OK},
      {"count wrapping 4 * count", handover_list(12, 0x40000001, 12, {theirs}), kz::RESULT_OK},
      {"offset past the bytes", handover_list(12, 1, 12, {theirs}), kz::RESULT_OK},
  };
  // Patched in afterwards because handover_list would try to pad the list up to that offset. The
  // index ties this to the last case, so keep it there when adding others.
  std::memset(&cases[5].list[8], 0xFF, 4);  // array_offset 0xFFFFFFFF
  for (const Case& c : cases) {
    g_peer_list = c.list;
    g_peer_result = c.peer_result;
    // The peer's own error code is not passed on; it gives the same result as a malformed list.
    EXPECT_EQ(kz::svc_take_over_modules(a), kz::RESULT_LIST_FAILED) << c.what;
    EXPECT_EQ(entries(kz::module_registry()), (std::vector<ModuleRecord*>{mine})) << c.what;
  }
  // A zero peer address means there is nothing to take over: the call succeeds and the registry
  // stays as it is.
  const kz::HostWord none[1] = {0};
  EXPECT_EQ(kz::svc_take_over_modules(none), kz::RESULT_OK);
  EXPECT_EQ(entries(kz::module_registry()), (std::vector<ModuleRecord*>{mine}));
}

}  // namespace
}  // namespace kz_test
