/*
 * Installs sample modules under a root folder, drives two instances of one loader DLL through them
 * by service number, and counts the answers that differ from the expected ones. LifeCycle::run
 * fixes the order: files first, then loads and queries on the first loader, the changed module,
 * the hand-over, the unloads on the second loader and both stops. The steps report through expect
 * and check, which share the failure count that run returns. Loader calls take 32-bit numbers, so
 * output variables and strings are passed as addresses narrowed by addr.
 */
#include "tools/kzsim_modules.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/dll_runner.h"
#include "host/simulator.h"

namespace {

namespace fs = std::filesystem;

// Keeps the low 32 bits of a pointer, so the number leads back to the object only if that object
// lies in the first 4 GiB. This holds for the locals too whose addresses the calls below pass as
// outputs.
std::uint32_t addr(const void* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Collects UTF-16 units from a loader address up to the zero unit, which must exist. Each unit is
// copied with memcpy because the address need not be aligned, and is tested before it is appended,
// so the terminator stays out of the result.
std::string text_at(std::uint32_t address) {
  std::u16string wide;
  const char* p = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(address));
  for (char16_t c; std::memcpy(&c, p, 2), c != 0; p += 2) wide.push_back(c);
  return sim::narrow(wide.c_str());
}

// One file to install: place_modules copies build_name plus ".dll" from the build folder to place.
// A number may occur in several rows, one for each installed version.
struct Sample {
  std::uint32_t number;
  const char* build_name;  // tests/modules
  const char* place;       // under the base directory
};

// Module files as an installation would hold them, signed by the test
// publisher: one directly in the base directory, the others in version
// subdirectories (the highest one wins). The build's demo_modules target
// (tests/modules) makes exactly these.
const Sample kSamples[] = {
    {13, "sample13_signed", "kz012k_32.dll"},
    {14, "sample14_signed", "kz013_32/3/kz013_32.dll"},
    {14, "sample14_signed", "kz013_32/12/kz013_32.dll"},
    {15, "sample15_signed", "kz014k_32/2/kz014k_32.dll"},
};
// The number under which the changed module is offered.
constexpr std::uint32_t kTamperedNumber = 16;
// Each number is loaded once, although 14 has two files. Those sit in subdirectories 3 and 12:
// compared as numbers 12 is the higher, compared as text "3" would be. The "mapped file" line of
// load shows which one was taken.
const std::uint32_t kNumbers[] = {13, 14, 15};

// One object serves one run: failures_ starts at 0 and only grows, and run returns it.
class LifeCycle {
 public:
  LifeCycle(const std::string& dll, const std::string& modules, const std::string& root,
            const std::string& tampered)
      : dll_(dll), modules_(modules), root_(root), tampered_(tampered) {}

  int run() {
    std::printf("\n== module life cycle ==\n");
    // Without the files no load can succeed, so the run ends before a loader is mapped and returns
    // 1.
    if (!place_modules()) return ++failures_;
    // Two instances of the same DLL. Both live to the end of run, since the second is given the
    // address of the first one's service function during the hand-over.
    sim::DllRunner first(dll_), second(dll_);
    if (!first.loaded() || !second.loaded()) {
      std::printf("cannot map %s\n", dll_.c_str());
      return ++failures_;
    }
    // The host does not check module files (service 2065 answers 7000): the
    // loader builds its own trust store and verifies every file itself.
    expect("first loader: module_init_entry(0, ...)", first.start(0), 0);
    // This has to name the folder that place_modules fills, engine/modules below the root. The
    // string is a local of run, so its address stays valid until both loaders have stopped.
    const std::u16string base = u"C:\\engine\\modules\\";
    expect("3023 base directory C:\\engine\\modules\\", first.service(3023, {addr(base.c_str())}),
           0);

    std::vector<std::uint32_t> records;
    for (std::uint32_t number : kNumbers) {
      std::uint32_t record = load(first, number);
      if (record) records.push_back(record);
    }
    check("no module file was sent to the host for checking", sim::verified_paths().empty());
    if (!tampered_.empty()) refuse_tampered(first);

    std::printf("\n-- hand-over --\n");
    // The second loader is given no base directory: the modules it finds below reach it through
    // service 3039 alone.
    expect("second loader: module_init_entry(0, ...)", second.start(0), 0);
    expect("second loader: 3039 take over the first loader's modules",
           second.service(3039, {addr(reinterpret_cast<const void*>(first.loader_service()))}), 0);
    // Lookup goes by number, unloading by the record found. When a lookup fails, found stays 0 and
    // the unload is skipped, so one missing module counts as one failure, not two.
    for (std::uint32_t number : kNumbers) {
      std::uint32_t found = 0;
      std::string what = "second loader: 3037 finds module " + std::to_string(number);
      expect(what.c_str(), second.service(3037, {number, addr(&found)}), 0);
      std::string unload = "second loader: 3020 unloads module " + std::to_string(number);
      if (found) expect(unload.c_str(), second.service(3020, {found}), 0);
    }
    expect("second loader: module_init_entry(1, ...)", second.stop(), 0);
    expect("first loader: module_init_entry(1, ...) (its list was handed over)", first.stop(), 0);

    std::printf("deepest kernel stack use: %zu bytes (first), %zu bytes (second)\n",
                first.stack_high_water(), second.stack_high_water());
    // Asked after both stops, because the check is about what remains once the loaders are done.
    const auto problems = sim::DllRunner::problems();
    for (const auto& p : problems) std::printf("problem: %s\n", p.c_str());
    check("nothing left behind by either loader", problems.empty());
    // The error_code overload keeps a failed clean-up from throwing, and its outcome does not
    // count as a failure. Only the engine folder is removed, not the root itself.
    std::error_code ec;
    fs::remove_all(fs::path(root_) / "engine", ec);
    return failures_;
  }

 private:
  // A signed module changed after signing is refused before the kernel maps it.
  void refuse_tampered(sim::DllRunner& l) {
    std::printf("\n-- module %u: a signed module changed after signing --\n", kTamperedNumber);
    const fs::path to = fs::path(root_) / "engine" / "modules" / "kz015k_32.dll";
    std::error_code ec;
    fs::copy_file(tampered_, to, fs::copy_options::overwrite_existing, ec);
    std::printf("module file %-34s (%s)\n", "modules\\kz015k_32.dll", tampered_.c_str());
    // Modules 13 to 15 are still mapped at this point, so the check compares the count before and
    // after the call instead of expecting zero.
    const std::size_t mapped = sim::mapped_images().size();
    std::uint32_t record = 0;
    std::string what = "3018 load module " + std::to_string(kTamperedNumber) + " is refused";
    // Here 7001 is the wanted answer: a load that succeeds with 0 counts as a failure.
    expect(what.c_str(), l.service(3018, {kTamperedNumber, 0, 0, 0, 0, addr(&record)}), 7001);
    check("  the kernel never mapped it", sim::mapped_images().size() == mapped);
  }

  // Stops at the first file that cannot be copied and returns false, which makes run give up.
  bool place_modules() {
    const fs::path base = fs::path(root_) / "engine" / "modules";
    for (const Sample& s : kSamples) {
      const fs::path to = base / s.place;
      std::error_code ec;
      // An error here is not tested on its own: if the folder is missing, the copy below fails and
      // sets ec again. A folder that already exists is no error.
      fs::create_directories(to.parent_path(), ec);
      fs::copy_file(fs::path(modules_) / (std::string(s.build_name) + ".dll"), to,
                    fs::copy_options::overwrite_existing, ec);
      if (ec) {
        std::printf("cannot place %s: %s\n", s.place, ec.message().c_str());
        return false;
      }
      std::printf("module file %-34s (%s)\n", ("modules\\" + std::string(s.place)).c_str(),
                  s.build_name);
    }
    return true;
  }

  // The file the kernel mapped for a record (its KernelImage at offset 234
  // holds the image base at 8), relative to the root folder.
  std::string mapped_path(std::uint32_t record) const {
    // Two hops: the record gives the image's address, the image gives the base. Offset 234 is not
    // a multiple of 4, so the values are copied with memcpy instead of being read through a
    // pointer.
    std::uint32_t image, base;
    std::memcpy(&image, reinterpret_cast<const void*>(std::uintptr_t{record} + 234), 4);
    std::memcpy(&base, reinterpret_cast<const void*>(std::uintptr_t{image} + 8), 4);
    // The path is cut by the length of root_, which relies on mapped paths starting with it. With
    // no image at that base the answer is "?".
    for (const sim::MappedImageInfo& m : sim::mapped_images())
      if (m.base == base) return m.path.substr(root_.size());
    return "?";
  }

  // Loads one module and runs the queries on it. Returns its record, or 0 when the load itself
  // fails, in which case the queries are skipped. A failed query is counted, but the record is
  // still returned.
  std::uint32_t load(sim::DllRunner& l, std::uint32_t number) {
    std::printf("\n-- module %u --\n", number);
    sim::clear_call_log();
    std::uint32_t record = 0;
    std::string what = "3018 load module " + std::to_string(number);
    if (!expect(what.c_str(), l.service(3018, {number, 0, 0, 0, 0, addr(&record)}), 0)) return 0;
    std::printf("  mapped file         %s\n", mapped_path(record).c_str());

    // The order of the outputs matters: the type 3 value comes before the type 1 value in the
    // call, while the line printed below shows type 1 first.
    std::uint32_t description = 0, v3 = 0, v1 = 0, date = 0, time = 0, short_name = 0;
    expect("  3022 module info",
           l.service(3022, {record, addr(&description), addr(&v3), addr(&v1), addr(&date),
                            addr(&time), addr(&short_name)}),
           0);
    std::printf("  description         %s\n", text_at(description).c_str());
    // The year, or the hour, is in the upper 16 bits and the other two parts take one byte each:
    // 0x07E8030F prints as 2024-03-15 and 0x000C1E05 as 12:30:05.
    std::printf("  build date, time    %04u-%02u-%02u %02u:%02u:%02u\n", date >> 16,
                (date >> 8) & 0xFF, date & 0xFF, time >> 16, (time >> 8) & 0xFF, time & 0xFF);
    std::printf("  info values         type 1 = %#x, type 3 = %#x\n", v1, v3);
    std::printf("  short name          %s\n", text_at(short_name).c_str());

    // kind starts at 9 because 0 means i386: an output that was never written must not read as a
    // valid machine kind.
    std::uint32_t id = 0, kind = 9, name = 0;
    expect("  3029 identity", l.service(3029, {record, addr(&id), addr(&kind), addr(&name)}), 0);
    std::printf("  identity            module %u, machine kind %u (%s)\n", id, kind,
                kind == 0 ? "i386" : "other");

    std::uint32_t data = 0, size = 0;
    expect("  3032 resource item (type 1, id 1)",
           l.service(3032, {record, 1, 1, addr(&data), addr(&size)}), 0);
    if (data)
      std::printf("  resource item       %u bytes: \"%s\"\n", size,
                  reinterpret_cast<const char*>(static_cast<std::uintptr_t>(data)));

    std::uint32_t service = 0;
    expect("  3021 module service function", l.service(3021, {record, addr(&service)}), 0);
    // Calls straight into the module's code, so it must happen while the module is loaded. The
    // answer is printed for the reader and not compared with anything.
    if (service) {
      auto fn = reinterpret_cast<sim::DllRunner::ServiceFn>(static_cast<std::uintptr_t>(service));
      std::printf("  service function    %#x, answers code 7 with %u\n", service, fn(7));
    }
    return record;
  }

  // Prints the answer and adds 1 to failures_ when it differs from the wanted one. The result lets
  // a caller such as load stop when later steps depend on this one.
  bool expect(const char* what, std::uint32_t got, std::uint32_t wanted) {
    const bool ok = got == wanted;
    std::printf("%-62s = %u%s\n", what, got, ok ? "" : "   <-- unexpected");
    failures_ += !ok;
    return ok;
  }
  // The same count for conditions that have no service answer to show.
  void check(const char* what, bool ok) {
    std::printf("%-62s   %s\n", what, ok ? "yes" : "NO   <-- unexpected");
    failures_ += !ok;
  }

  std::string dll_, modules_, root_, tampered_;
  int failures_ = 0;
};

}  // namespace

// Builds a new LifeCycle for each call, so the count returned covers this call alone.
int run_module_life_cycle(const std::string& dll, const std::string& modules_dir,
                          const std::string& root, const std::string& tampered) {
  return LifeCycle(dll, modules_dir, root, tampered).run();
}
