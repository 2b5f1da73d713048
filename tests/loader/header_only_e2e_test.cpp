// Header-only loads, the queries on their records, and the hand-over between
// two loader instances, through the real DLL.

#include "tests/loader/loader_e2e.h"

namespace kz_test {
namespace {

TEST_F(LoaderE2eTest, HeaderOnlyLoadSummarisesTheFile) {
  ASSERT_EQ(start(), 0u);
  place("numbered7", "kz004k_32.dll");  // asked for as module 5, its info area says 7
  Loaded m = load(5, kz::FLAG_HEADER_ONLY);
  ASSERT_EQ(m.result, 0u);
  std::uint32_t number = 0, kind = 9, short_name = 0;
  ASSERT_EQ(loader().service(3029, {m.record, word(&number), word(&kind), word(&short_name)}), 0u);
  EXPECT_EQ(number, 7u);
  EXPECT_EQ(kind, 0u);
  EXPECT_EQ(text_at(short_name), u"006k");
  const kz::ModuleRecord record = record_at(m.record);
  const kz::u8 started = record.started;
  const kz::KernelImage* image = record.image;  // copied: the field is unaligned
  EXPECT_EQ(started, 1);                        // started = valid
  EXPECT_EQ(image, nullptr);                    // nothing mapped

  std::uint32_t found = 0;
  EXPECT_EQ(loader().service(3037, {7, word(&found)}), 0u);
  EXPECT_EQ(found, m.record);
  EXPECT_EQ(loader().service(3037, {5, word(&found)}), kz::RESULT_NOT_FOUND);
  EXPECT_EQ(loader().service(3020, {m.record}), 0u);
  EXPECT_EQ(loader().service(3020, {m.record}), kz::RESULT_NOT_FOUND);
}

TEST_F(LoaderE2eTest, InfoQueriesOnAHeaderOnlyRecord) {
  ASSERT_EQ(start(), 0u);
  place("sample13", "kz012k_32.dll");
  Loaded m = load(13, kz::FLAG_HEADER_ONLY);
  ASSERT_EQ(m.result, 0u);
  std::uint32_t description = 0, v3 = 0, v1 = 0, date = 0, time = 0, short_name = 0;
  ASSERT_EQ(loader().service(3022, {m.record, word(&description), word(&v3), word(&v1), word(&date),
                                    word(&time), word(&short_name)}),
            0u);
  EXPECT_EQ(text_at(description), u"Sample engine module");
  EXPECT_EQ(v1, 0x11u);
  EXPECT_EQ(v3, 0x33u);
  EXPECT_EQ(date, 0x07E30608u);  // 2019-06-08, from the time stamp 1560000000
  EXPECT_EQ(time, 0x0D1400u);    // 13:20:00
  EXPECT_EQ(text_at(short_name), u"012k");

  // Only the description asked for: no time conversion.
  sim::clear_call_log();
  ASSERT_EQ(loader().service(3022, {m.record, word(&description), 0, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(sim::count_calls(2003), 0u);

  std::uint32_t by_number = 0;
  EXPECT_EQ(loader().service(3024, {13, word(&by_number), 0, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(by_number, description);
  EXPECT_EQ(loader().service(3024, {12, word(&by_number), 0, 0, 0, 0, 0}), kz::RESULT_NOT_FOUND);

  std::uint32_t data = 0, size = 0, service = 1;
  EXPECT_EQ(loader().service(3032, {m.record, 1, 1, word(&data), word(&size)}),
            kz::RESULT_NO_RESOURCES);
  EXPECT_EQ(loader().service(3021, {m.record, word(&service)}), 0u);
  EXPECT_EQ(service, 0u);  // no interface record
  EXPECT_EQ(loader().service(3020, {m.record}), 0u);
}

// Files the header-only read refuses end with RESULT_FAILED and no record.
TEST_F(LoaderE2eTest, MalformedHeadersAreRefusedCleanly) {
  ASSERT_EQ(start(), 0u);
  struct Case {
    const char* module;
    std::uint32_t number;
  } cases[] = {
      {"truncated28", 28}, {"bogusheader29", 29}, {"wrongmachine30", 30}, {"infooutside31", 31}};
  for (const Case& c : cases) {
    char file[32];
    std::snprintf(file, sizeof file, "kz%03uk_32.dll", c.number - 1);
    place(c.module, file);
    Loaded m = load(c.number, kz::FLAG_HEADER_ONLY);
    EXPECT_EQ(m.result, kz::RESULT_FAILED) << c.module;
    EXPECT_EQ(m.record, 0u) << c.module;
    std::uint32_t found = 0;
    EXPECT_EQ(loader().service(3037, {c.number, word(&found)}), kz::RESULT_NOT_FOUND) << c.module;
  }
}

TEST_F(LoaderE2eTest, LoadErrors) {
  ASSERT_EQ(start(), 0u);
  EXPECT_EQ(load(13).result, kz::RESULT_FILE_NOT_FOUND);
  EXPECT_EQ(load(loader(), 13, kz::FLAG_EXPLICIT_PATH, nullptr).result, kz::RESULT_BAD_ARGUMENT);
  EXPECT_EQ(loader().service(3018, {13, 0, kz::FLAG_HEADER_ONLY, 0, 0, 0}),
            kz::RESULT_BAD_ARGUMENT);  // no out slot
  // Without a directory argument and before 3023 the bare file name is tried.
  place("sample13", "kz012k_32.dll");
  EXPECT_EQ(load(loader(), 13, kz::FLAG_HEADER_ONLY, nullptr).result, kz::RESULT_FILE_NOT_FOUND);
  const std::u16string base = u"mods/";
  ASSERT_EQ(loader().service(3023, {word(base.c_str())}), 0u);
  Loaded m = load(loader(), 13, kz::FLAG_HEADER_ONLY, nullptr);
  EXPECT_EQ(m.result, 0u);
  EXPECT_EQ(loader().service(3020, {m.record}), 0u);
}

TEST_F(LoaderE2eTest, HandOverToASecondLoader) {
  ASSERT_EQ(start(), 0u);
  ASSERT_EQ(start_second(), 0u);
  place("sample13", "kz012k_32.dll");
  place("sample14", "kz013_32.dll");
  Loaded a = load(13, kz::FLAG_HEADER_ONLY);
  Loaded b = load(14, kz::FLAG_HEADER_ONLY);
  ASSERT_EQ(a.result, 0u);
  ASSERT_EQ(b.result, 0u);
  Loaded mine = load(second_loader(), 13, kz::FLAG_HEADER_ONLY);
  ASSERT_EQ(mine.result, 0u);

  const std::uint32_t first_service =
      word(reinterpret_cast<const void*>(loader().loader_service()));
  ASSERT_EQ(second_loader().service(3039, {first_service}), 0u);
  std::uint32_t found = 0;
  ASSERT_EQ(second_loader().service(3037, {14, word(&found)}), 0u);
  EXPECT_EQ(found, b.record);
  ASSERT_EQ(second_loader().service(3037, {13, word(&found)}), 0u);
  EXPECT_EQ(found, a.record);  // its own record of 13 was dropped, not unloaded

  // The first loader keeps its list; the second owns the records and unloads them.
  ASSERT_EQ(loader().service(3037, {14, word(&found)}), 0u);
  EXPECT_EQ(found, b.record);
  // The dropped record of the second loader stays allocated: nobody owns it.
  expect_leaks(1);
  EXPECT_EQ(second_loader().service(3020, {a.record}), 0u);
  EXPECT_EQ(second_loader().service(3020, {b.record}), 0u);
  EXPECT_EQ(second_loader().service(3020, {mine.record}), kz::RESULT_NOT_FOUND);

  EXPECT_EQ(second_loader().service(3039, {0}), 0u);
  ASSERT_EQ(stop_second(), 0u);
  ASSERT_EQ(stop(), 0u);
}

}  // namespace
}  // namespace kz_test
