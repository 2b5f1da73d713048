// The PE32 mapper and the 12 KiB kernel stack, with a tiny MinGW-built DLL.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>

#include "host/kernel_stack.h"
#include "host/pe_builder.h"
#include "host/pe_image.h"
#include "tests/support/files.h"

namespace kz_test {
namespace {

// Checks a loader that maps a PE DLL by hand, and a separate 12 KiB stack that the DLL's code can
// run on. The mapping tests call exports straight through pointers from find_export, so a right
// answer shows that code, data and relocations fit together. The stack tests run an export inside
// run_on_kernel_stack, whose return value is the depth of stack used. A callback from the DLL
// notes in two globals which stack it is on before and after it moves to the host stack.
std::unique_ptr<sim::PeImage> map_tiny() {
  std::string error;
  auto image = sim::PeImage::map_file(TINY_DLL_PATH, &error);
  // A non-fatal check, since ASSERT_TRUE cannot be used in a function that returns a value. A null
  // image still reaches the caller, which has to assert on it.
  EXPECT_TRUE(image) << error;
  return image;
}

// Fn is the caller's claim about the signature and nothing checks it against the export. An
// unknown name gives a null pointer.
template <class Fn>
Fn get(const sim::PeImage& image, const char* name) {
  return reinterpret_cast<Fn>(image.find_export(name));
}

using RecurseFn = unsigned (*)(unsigned);

TEST(PeImage, MapsAwayFromThePreferredBaseAndRelocates) {
  auto image = map_tiny();
  ASSERT_TRUE(image);
  EXPECT_NE(reinterpret_cast<std::uintptr_t>(image->base()), image->preferred_base());
  EXPECT_GT(image->relocations_applied(), 0u);
  auto* value = static_cast<int*>(image->find_export("tiny_value"));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, 42);
  // Reading tiny_value above needs only the export table and says nothing about relocations; the
  // pointer this function returns does.
  auto value_address = get<int* (*)()>(*image, "tiny_value_address");
  ASSERT_NE(value_address, nullptr);
  EXPECT_EQ(value_address(), value) << "the absolute address in the code was relocated";
  EXPECT_EQ(get<int (*)(int, int)>(*image, "tiny_add")(2, 40), 42);
}

TEST(PeImage, ExportLookupRefusesForwardersAndUnknownNames) {
  auto image = map_tiny();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->find_export("tiny_forwarded"), nullptr);
  // One character short of tiny_add and one too long, so a lookup that compares only a prefix
  // fails here.
  EXPECT_EQ(image->find_export("tiny_ad"), nullptr);
  EXPECT_EQ(image->find_export("tiny_add_"), nullptr);
  EXPECT_EQ(image->find_export(""), nullptr);
}

TEST(PeImage, TwoCopiesLiveApart) {
  auto first = map_tiny();
  auto second = map_tiny();
  ASSERT_TRUE(first && second);
  ASSERT_NE(first->base(), second->base());
  *static_cast<int*>(first->find_export("tiny_value")) = 7;
  EXPECT_EQ(*get<int* (*)()>(*second, "tiny_value_address")(), 42);
  EXPECT_EQ(*get<int* (*)()>(*first, "tiny_value_address")(), 7);
}

// The fields of the tiny DLL, found through its own headers.
sim::PeBuilder fields(std::vector<std::uint8_t>& f) { return sim::PeBuilder(f); }

TEST(PeImage, MalformedImagesAreRefusedNotMapped) {
  const std::vector<std::uint8_t> good = read_test_file_bytes(TINY_DLL_PATH);
  // The cases below write to header fields by index, so an empty or tiny file has to stop the test
  // first.
  ASSERT_GT(good.size(), 1024u);
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
  } cases[] = {
      {"no MZ", [](auto& f) { f[0] = 'X'; }},
      {"PE offset past the end",
       [](auto& f) { fields(f).put32(kz::NT_HEADERS_OFFSET_FIELD, 0xFFFFFFF0u); }},
      {"truncated headers", [](auto& f) { f.resize(0x80); }},
      {"PE32+ magic", [](auto& f) { fields(f).magic(kz::PE32_PLUS_MAGIC); }},
      {"image size 0", [](auto& f) { fields(f).image_size(0); }},
      {"section beyond the image",
       [](auto& f) {
         sim::PeBuilder pe = fields(f);
         pe.put32(pe.section_header(0) + kz::SECTION_ADDRESS, 0x7FFFFFF0u);
       }},
      {"section data beyond the file",
       [](auto& f) {
         sim::PeBuilder pe = fields(f);
         // 0xFFFFFF00 plus a raw size of 0x200 wraps to 0x100 in 32 bits, an end that would seem
         // to lie inside the file.
         pe.put32(pe.section_header(0) + kz::SECTION_RAW_OFFSET, 0xFFFFFF00u);
       }},
      {"relocation table beyond the image",
       [](auto& f) {
         sim::PeBuilder pe = fields(f);
         pe.put32(pe.directory_entry(kz::DIRECTORY_RELOCATION), 0xFFFFFFF0u);
       }},
      {"too many data directories", [](auto& f) { fields(f).directory_count(0x10000); }},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bad = good;
    c.spoil(bad);
    std::string error;
    EXPECT_EQ(sim::PeImage::map_bytes(bad, &error), nullptr) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  // The untouched bytes must map, or the refusals above would prove nothing.
  std::string error;
  EXPECT_NE(sim::PeImage::map_bytes(good, &error), nullptr) << error;
}

// A host callback as the DLL reaches it: 4-byte aligned, on the kernel stack.
bool g_called_on_kernel = false;
// Both flags start at the opposite of what the test expects, so a callback that never ran fails
// it.
bool g_ran_on_kernel = true;
extern "C" KZ_SIM_CALLBACK unsigned greedy_host(unsigned code, ...) {
  g_called_on_kernel = sim::on_kernel_stack();
  return sim::on_host_stack([&] {
    g_ran_on_kernel = sim::on_kernel_stack();
    volatile char big[64 * 1024];  // would blow the 12 KiB kernel stack
    std::memset(const_cast<char*>(big), 1, sizeof big);
    return code + big[100];
  });
}

TEST(KernelStack, MeasuresTheDllsDepth) {
  auto image = map_tiny();
  ASSERT_TRUE(image);
  auto recurse = get<RecurseFn>(*image, "tiny_recurse");
  const std::size_t shallow = sim::run_on_kernel_stack([&] { recurse(1); });
  const std::size_t deep = sim::run_on_kernel_stack([&] { recurse(12); });
  // recurse(12) is counted as 13 frames of at least 512 bytes: 13 * 512 = 6656.
  EXPECT_GE(deep, 13 * 512u);
  EXPECT_LT(deep, sim::kKernelStackSize);
  // The difference cancels the fixed cost of entering the stack and leaves 12 - 1 = 11 levels,
  // 5632 bytes.
  EXPECT_GE(deep - shallow, 11 * 512u);
  EXPECT_LT(shallow, 2048u);
}

TEST(KernelStack, CallbacksFromTheDllRunOnTheHostStack) {
  auto image = map_tiny();
  ASSERT_TRUE(image);
  auto call_host =
      get<unsigned (*)(unsigned (*)(unsigned, ...), unsigned)>(*image, "tiny_call_host");
  unsigned result = 0;
  const std::size_t used = sim::run_on_kernel_stack([&] { result = call_host(greedy_host, 40); });
  EXPECT_EQ(result, 42u);
  EXPECT_TRUE(g_called_on_kernel);
  EXPECT_FALSE(g_ran_on_kernel);
  EXPECT_LT(used, 1024u) << "the host's 64 KiB frame stayed off the kernel stack";
}

TEST(KernelStackDeathTest, OverflowHitsTheGuardPage) {
  GTEST_FLAG_SET(death_test_style, "fast");  // re-executing a 32-bit binary needs qemu
  auto image = map_tiny();
  ASSERT_TRUE(image);
  auto recurse = get<RecurseFn>(*image, "tiny_recurse");
  // Thirty levels of 512 bytes are 15360, more than the 12288 there are. The statement runs in a
  // child process, whose error output must contain the text.
  EXPECT_DEATH(sim::run_on_kernel_stack([&] { recurse(30); }), "kernel stack overflow");
}

}  // namespace
}  // namespace kz_test
