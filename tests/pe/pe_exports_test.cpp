// Export lookup: names by binary search, ordinals, forwarders, and every
// table read kept inside the image however the headers lie.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "pe/pe_exports.h"
#include "tests/pe/pe_image_builder.h"

namespace kz_test {
namespace {

constexpr uint32_t kFirstFunction = 0x40;
const std::vector<std::string> kNames = {"Alpha", "Beta",   "Delta", "Epsilon", "Gamma",
                                         "Kappa", "Lambda", "Omega", "Zeta"};

// Function i lives at 0x40 + 4 * i; the names are exported in reverse
// index order so that a lookup that ignores the ordinal table is caught.
PeImage sample_image() {
  std::vector<uint32_t> functions;
  std::vector<std::pair<std::string, uint16_t>> names;
  for (size_t i = 0; i < kNames.size(); ++i) {
    functions.push_back(kFirstFunction + 4 * uint32_t(i));
    names.push_back({kNames[i], uint16_t(kNames.size() - 1 - i)});
  }
  return build_pe_image(functions, names, /*ordinal_base=*/5);
}

// The image in a heap block of exactly its size: a read past it is caught by
// the address sanitizer in the native build.
struct Mapped {
  explicit Mapped(const PeImage& img) : data(new uint8_t[img.size()]), size(img.size()) {
    std::memcpy(data.get(), img.bytes.data(), size);
  }
  void* find(const char* name) const { return kz::find_export(data.get(), size, name); }
  void* at(uint32_t offset) const { return data.get() + offset; }
  std::unique_ptr<uint8_t[]> data;
  uint32_t size;
};

const char* ordinal(uintptr_t n) { return reinterpret_cast<const char*>(n); }

TEST(PeExports, FindsEveryNameAndNothingElse) {
  PeImage img = sample_image();
  Mapped m(img);
  for (size_t i = 0; i < kNames.size(); ++i) {
    uint32_t index = uint32_t(kNames.size() - 1 - i);
    EXPECT_EQ(m.find(kNames[i].c_str()), m.at(kFirstFunction + 4 * index)) << kNames[i];
  }
  for (const char* missing :
       {"", "A", "Aaaa", "Alph", "Alphaa", "Beta ", "Cat", "Omeg", "Zz", "alpha", "\xff"})
    EXPECT_EQ(m.find(missing), nullptr) << missing;
}

TEST(PeExports, OrdinalsCountFromTheBase) {
  Mapped m(sample_image());
  EXPECT_EQ(m.find(ordinal(5)), m.at(kFirstFunction));
  EXPECT_EQ(m.find(ordinal(13)), m.at(kFirstFunction + 4 * 8));
  EXPECT_EQ(m.find(ordinal(4)), nullptr);   // below the base
  EXPECT_EQ(m.find(ordinal(14)), nullptr);  // past the last function
  EXPECT_EQ(m.find(nullptr), nullptr);
  EXPECT_EQ(kz::find_export(nullptr, 0x1000, "Alpha"), nullptr);
}

TEST(PeExports, UnusableTargetsGiveNothing) {
  struct Case {
    const char* what;
    uint32_t target;
  };
  PeImage base = sample_image();
  const Case cases[] = {
      {"forwarder just inside the directory", base.exports.directory + 1},
      {"forwarder at the directory's last byte", base.exports.directory + base.exports.size - 1},
      {"address 0", 0},
      {"outside the image", base.size()},
      {"far outside the image", 0xFFFFFFF0u},
  };
  for (const auto& c : cases) {
    PeImage img = sample_image();
    img.fields().put32(img.exports.functions, c.target);  // function index 0: "Zeta", ordinal 5
    Mapped m(img);
    EXPECT_EQ(m.find("Zeta"), nullptr) << c.what;
    EXPECT_EQ(m.find(ordinal(5)), nullptr) << c.what;
    EXPECT_NE(m.find("Alpha"), nullptr) << c.what;
  }
  // The directory's own start and its end are not inside it.
  for (uint32_t target : {base.exports.directory, base.exports.directory + base.exports.size}) {
    PeImage img = sample_image();
    img.fields().put32(img.exports.functions, target);
    Mapped m(img);
    EXPECT_EQ(m.find("Zeta"), m.at(target));
  }
}

TEST(PeExports, DamagedHeadersGiveNothing) {
  struct Case {
    const char* what;
    void (*damage)(PeImage&);
  };
  const Case cases[] = {
      {"no MZ", [](PeImage& i) { i.fields().dos_magic(0x4D5A); }},
      {"no PE signature", [](PeImage& i) { i.fields().signature(0x00014550); }},
      {"PE32+", [](PeImage& i) { i.fields().magic(kz::PE32_PLUS_MAGIC); }},
      {"NT headers past the end",
       [](PeImage& i) { i.fields().put32(kz::NT_HEADERS_OFFSET_FIELD, i.size() - 2); }},
      {"NT offset wraps",
       [](PeImage& i) { i.fields().put32(kz::NT_HEADERS_OFFSET_FIELD, 0xFFFFFFFEu); }},
      {"no export directory",
       [](PeImage& i) { i.fields().directory(kz::DIRECTORY_EXPORT, 0, i.exports.size); }},
      {"export directory of size 0",
       [](PeImage& i) { i.fields().directory(kz::DIRECTORY_EXPORT, i.exports.directory, 0); }},
      {"directory at the NT headers",
       [](PeImage& i) { i.fields().directory(kz::DIRECTORY_EXPORT, i.nt, i.exports.size); }},
      {"directory past the end",
       [](PeImage& i) {
         i.fields().directory(kz::DIRECTORY_EXPORT, i.size() - 20, i.exports.size);
       }},
      {"function table outside",
       [](PeImage& i) {
         i.fields().put32(i.exports.directory + sim::EXPORT_FUNCTIONS, 0xFFFFFF00u);
       }},
      {"name table outside",
       [](PeImage& i) { i.fields().put32(i.exports.directory + sim::EXPORT_NAMES, i.size() - 8); }},
      {"ordinal table outside",
       [](PeImage& i) {
         i.fields().put32(i.exports.directory + sim::EXPORT_NAME_ORDINALS, 0x7FFFFFFFu);
       }},
      {"name outside", [](PeImage& i) { i.fields().put32(i.exports.names + 4 * 4, 0xFFFFFFFFu); }},
      {"ordinal beyond the functions",
       [](PeImage& i) {
         for (uint32_t k = 0; k < 9; ++k) i.fields().put16(i.exports.name_ordinals + 2 * k, 9);
       }},
  };
  for (const auto& c : cases) {
    PeImage img = sample_image();
    c.damage(img);
    Mapped m(img);
    EXPECT_EQ(m.find("Epsilon"), nullptr) << c.what;
  }
}

TEST(PeExports, HugeCountsStayInsideTheImage) {
  // Counts that would make index * 4 wrap, with tables at the image's end.
  for (uint32_t count : {0x40000000u, 0x40000001u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    PeImage img = sample_image();
    img.fields()
        .put32(img.exports.directory + sim::EXPORT_NAME_COUNT, count)
        .put32(img.exports.directory + sim::EXPORT_FUNCTION_COUNT, count);
    Mapped m(img);
    m.find("Epsilon");  // any answer; the sanitizer watches the reads
    m.find("Zzz");
    m.find(ordinal(0xFFFE));
  }
  PeImage empty = sample_image();
  empty.fields().put32(empty.exports.directory + sim::EXPORT_NAME_COUNT, 0);
  EXPECT_EQ(Mapped(empty).find("Alpha"), nullptr);
}

TEST(PeExports, EveryTruncationOfTheImageIsSafe) {
  // Cut anywhere, a lookup finds the right function or nothing.
  PeImage img = sample_image();
  uint32_t tables_end = img.exports.directory + img.exports.size;
  for (uint32_t size = 0; size <= tables_end + 4; ++size) {
    std::unique_ptr<uint8_t[]> data(new uint8_t[size]);  // exact: overreads show
    std::memcpy(data.get(), img.bytes.data(), size);
    for (size_t i = 0; i < kNames.size(); ++i) {
      void* found = kz::find_export(data.get(), size, kNames[i].c_str());
      void* right = data.get() + kFirstFunction + 4 * (kNames.size() - 1 - i);
      if (found) EXPECT_EQ(found, right) << kNames[i] << " in " << size << " bytes";
      if (size >= tables_end) EXPECT_EQ(found, right) << kNames[i];
    }
  }
}

TEST(PeExports, UnterminatedNameAtTheEndOfTheImage) {
  PeImage img = sample_image();
  // Make "Zeta" (the last name, last bytes of the tables) run to the image's end.
  uint32_t zeta = 0;
  ASSERT_TRUE(sim::FieldReader(img.bytes).u32(img.exports.names + 8 * 4, zeta));
  img.bytes.resize(zeta + 4);  // drops its terminator
  Mapped m(img);
  EXPECT_EQ(m.find("Zeta"), nullptr);
  EXPECT_EQ(m.find("Zetaa"), nullptr);
  EXPECT_NE(m.find("Alpha"), nullptr);
}

}  // namespace
}  // namespace kz_test
