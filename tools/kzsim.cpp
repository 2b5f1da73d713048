// kzsim: starts the real kz000k_32.dll inside the host simulator and drives
// it, printing one line per step. Exit status 0 only when every step gave the
// expected answer and the stopped loader left nothing behind.
//
//   kzsim --dll PATH --demo [--root DIR] [--modules DIR] [--tampered FILE] [--trace]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "bridge/host_services.h"
#include "host/dll_runner.h"
#include "host/kernel_stack.h"
#include "tools/kzsim_modules.h"

namespace {

// A code not listed gives "?"; step prints the number beside the name, so it can still be
// identified.
const char* result_name(std::uint32_t r) {
  switch (r) {
    case kz::RESULT_OK:
      return "RESULT_OK";
    case kz::RESULT_LIST_FAILED:
      return "RESULT_LIST_FAILED";
    case kz::RESULT_FILE_NOT_FOUND:
      return "RESULT_FILE_NOT_FOUND";
    case kz::RESULT_UNSUPPORTED:
      return "RESULT_UNSUPPORTED";
    case kz::RESULT_FAILED:
      return "RESULT_FAILED";
    case kz::RESULT_NO_MEMORY:
      return "RESULT_NO_MEMORY";
    case kz::RESULT_BAD_ARGUMENT:
      return "RESULT_BAD_ARGUMENT";
    case kz::RESULT_SIZE_MISMATCH:
      return "RESULT_SIZE_MISMATCH";
    case kz::RESULT_NO_RESOURCES:
      return "RESULT_NO_RESOURCES";
    case kz::RESULT_NO_HOST:
      return "RESULT_NO_HOST";
    case kz::RESULT_NOT_FOUND:
      return "RESULT_NOT_FOUND";
    default:
      return "?";
  }
}

// Prints each answer and counts the wrong ones instead of stopping, so a failed step does not keep
// run_demo from stopping the loader and looking for leftovers. run_demo turns a count above zero
// into status 1.
struct Demo {
  int failures = 0;

  void step(const char* what, std::uint32_t got, std::uint32_t expected) {
    const bool ok = got == expected;
    std::printf("%-58s = %u (%s)%s\n", what, got, result_name(got), ok ? "" : "   <-- unexpected");
    if (!ok) {
      std::printf("%-58s   expected %u (%s)\n", "", expected, result_name(expected));
      ++failures;
    }
  }
  void check(const char* what, bool ok) {
    std::printf("%-58s   %s\n", what, ok ? "yes" : "NO   <-- unexpected");
    failures += !ok;
  }
};

// The loader takes addresses as 32-bit words. The cast drops any higher bits, so the pointer has
// to fit in 32 bits, as it does in a 32-bit build.
std::uint32_t addr(const void* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Counts the calls logged since the last clear_call_log, so it must run before the log is cleared
// again. The map lists them by ascending code.
void print_call_summary() {
  std::map<kz::u32, int> counts;
  for (const sim::Call& c : sim::call_log()) ++counts[c.code];
  std::printf("host services the loader called:");
  for (auto& [code, n] : counts) std::printf(" %u x%d", code, n);
  std::printf("\n");
}

// Takes the loader through one whole life: a refused init, the start, service calls, the stop and
// a search for leftovers. The order matters, since the services need a started loader and the
// leftovers count only after the stop. Returns 2 when the DLL cannot be mapped, 1 after any
// unexpected answer and 0 otherwise.
int run_demo(const std::string& dll, const std::string& root, bool trace) {
  Demo d;
  sim::reset();
  sim::set_root(root);
  // The hook only watches: it returns no result code of its own, with or without tracing.
  sim::set_service_hook(
      [trace](kz::u32 code, const sim::HostWord* w) -> std::optional<kz::ResultCode> {
        if (trace)
          std::printf("    host call %u (%#x, %#x, %#x, ...)\n", code, unsigned(w[0]),
                      unsigned(w[1]), unsigned(w[2]));
        return std::nullopt;
      });

  sim::DllRunner loader(dll);
  if (!loader.loaded()) {
    std::printf("cannot map %s: %s\n", dll.c_str(), loader.error().c_str());
    return 2;
  }
  const sim::PeImage& img = loader.image();
  std::printf("mapped %s at %#x (preferred %#x), %u bytes, %zu relocations applied\n", dll.c_str(),
              addr(img.base()), img.preferred_base(), img.size(), img.relocations_applied());

  // A recognizable start value, so that a write by the refused call below shows up.
  std::uint32_t out = 0xFFFFFFFFu;
  d.step("module_init_entry(2, ...) refuses an unknown reason",
         loader.init(2, addr(&out), 0, 0, addr(reinterpret_cast<void*>(sim::sim_service)), 0, 0),
         kz::RESULT_UNSUPPORTED);
  d.check("  ... and leaves *out unwritten", out == 0xFFFFFFFFu);

  // Cleared so that the summary after the start counts only the calls made by the start.
  sim::clear_call_log();
  d.step("module_init_entry(0, ...) starts the loader", loader.start(0), kz::RESULT_OK);
  print_call_summary();
  std::printf("LoaderInterface at %#x: {%#x, %#x, %#x, %#x}\n", loader.interface_address(),
              loader.interface_word(0), loader.interface_word(1), loader.interface_word(2),
              loader.interface_word(3));
  // The labels give byte offsets while interface_word takes an index: offset 4 is word 1, offset 8
  // is word 2 and offset 12 is word 3.
  d.check("  word 4 is the simulator's callback",
          loader.interface_word(1) == addr(reinterpret_cast<void*>(sim::sim_service)));
  d.check("  word 8 (loader_service) lies inside the DLL",
          loader.interface_word(2) >= addr(img.base()) &&
              loader.interface_word(2) < addr(img.base()) + img.size());
  // The whole word is compared, so an additional flag would fail this check too.
  d.check("  word 12 carries FLAG_FROM_LOADER", loader.interface_word(3) == 0x4000);

  const std::u16string dir = u"C:\\modules\\";
  d.step("3023 set base directory C:\\modules\\", loader.service(3023, {addr(dir.c_str())}),
         kz::RESULT_OK);
  const std::u16string bad_dir = u"C:\\modules";
  d.step("3023 without a trailing separator", loader.service(3023, {addr(bad_dir.c_str())}),
         kz::RESULT_BAD_ARGUMENT);
  // The packed form passes the address of an array of argument words instead of the words
  // themselves.
  std::uint32_t packed[1] = {addr(dir.c_str())};
  d.step("3023 packed form", loader.service_packed(3023, packed), kz::RESULT_OK);

  sim::clear_call_log();
  void* block = nullptr;
  d.step("100 (host allocation) forwarded through loader_service",
         loader.service(100, {64, addr(&block)}), kz::RESULT_OK);
  // The log was cleared just before the allocation, so a count of 1 means this call alone. back()
  // is evaluated only after that count matched, when the log cannot be empty.
  d.check("  the host saw it once, packed",
          sim::count_calls(100) == 1 && sim::call_log().back().packed);
  // The block has to go back before the end, or the search for leftover memory would be expected
  // to report it.
  d.step("101 frees it the same way", loader.service(101, {addr(block)}), kz::RESULT_OK);

  for (std::uint32_t code : {0u, 3000u, 3019u, 3040u, 60006u}) {
    std::string what = "code " + std::to_string(code) + " is not served";
    d.step(what.c_str(), loader.service(code), kz::RESULT_UNSUPPORTED);
  }
  d.step("3031 answers at once", loader.service(3031), kz::RESULT_OK);
  std::uint32_t record = 0;
  d.step("3037 finds no module 5", loader.service(3037, {5, addr(&record)}), kz::RESULT_NOT_FOUND);
  // This answer needs a root without a file for module 13, which the empty default folder ensures;
  // a folder given with --root must meet the same condition.
  d.step("3018 loads module 13: no file under the root",
         loader.service(3018, {13, 0, 0, 0, 0, addr(&record)}), kz::RESULT_FILE_NOT_FOUND);

  sim::clear_call_log();
  d.step("module_init_entry(1, ...) stops the loader", loader.stop(), kz::RESULT_OK);
  print_call_summary();

  std::printf("deepest kernel stack use: %zu of %zu bytes\n", loader.stack_high_water(),
              sim::kKernelStackSize);
  // Asked only after the stop, because a running loader may rightly still hold memory, handles or
  // locks.
  const auto problems = sim::DllRunner::problems();
  for (const auto& p : problems) std::printf("problem: %s\n", p.c_str());
  d.check("nothing left behind (memory, handles, locks)", problems.empty());
  std::printf("%s: %d unexpected answer(s)\n", d.failures ? "FAILED" : "OK", d.failures);
  return d.failures ? 1 : 0;
}

void usage() {
  std::fprintf(stderr,
               "usage: kzsim --dll PATH --demo [--root DIR] [--modules DIR] [--tampered FILE] "
               "[--trace]\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string dll, root, modules = KZ_MODULES_DIR, tampered;
  bool demo = false, trace = false;
  for (int i = 1; i < argc; ++i) {
    // An option with a value matches only if another argument follows. A final "--dll" therefore
    // falls through to the usage text and status 2.
    if (!std::strcmp(argv[i], "--dll") && i + 1 < argc) {
      dll = argv[++i];
    } else if (!std::strcmp(argv[i], "--root") && i + 1 < argc) {
      root = argv[++i];
    } else if (!std::strcmp(argv[i], "--modules") && i + 1 < argc) {
      modules = argv[++i];
    } else if (!std::strcmp(argv[i], "--tampered") && i + 1 < argc) {
      tampered = argv[++i];
    } else if (!std::strcmp(argv[i], "--demo")) {
      demo = true;
    } else if (!std::strcmp(argv[i], "--trace")) {
      trace = true;
    } else {
      usage();
      return 2;
    }
  }
  if (dll.empty() || !demo) {
    usage();
    return 2;
  }
  // With line buffering each finished line is written at once, even into a pipe or file, so the
  // steps before a crash stay visible.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // By default the loader sees an empty folder of its own.
  char temp[] = "/tmp/kzsim-root-XXXXXX";
  // Recorded before root is filled in below; afterwards root is no longer empty and the temporary
  // folder could not be told from one given by the user.
  const bool own_root = root.empty();
  // mkdtemp writes the final name into temp, which is why temp is a writable array. On failure
  // root stays empty and the program ends with 2.
  if (own_root && !(root = mkdtemp(temp) ? temp : "").size()) return 2;
  int status = run_demo(dll, root, trace);
  // The module run follows only a demo without failures, and an empty --modules value skips it.
  // Any non-zero answer becomes status 1.
  if (status == 0 && !modules.empty())
    status = run_module_life_cycle(dll, modules, root, tampered) ? 1 : 0;
  // A folder given with --root is left alone, and rmdir removes the temporary one only if it is
  // empty.
  if (own_root) rmdir(root.c_str());
  return status;
}
