// kzverify: checks module files with the loader's own verification code and
// says why each passes or fails. See usage() for the options, the exit
// statuses and every reason it gives.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bridge/host_files.h"
#include "crypto/sha_instructions.h"
#include "entry/routine_resolver.h"
#include "host/simulator.h"
#include "tools/reasons.h"
#include "tools/report_json.h"
#include "tools/report_text.h"
#include "tools/trust_list_file.h"
#include "tools/verify_report.h"
#include "verify/verify_image.h"
#include "x509/cert_store.h"

namespace {

// Exit statuses.
constexpr int EXIT_ALL_VERIFIED = 0;
// The statuses rise with severity because run combines those of several files with std::max: an
// error outranks a refusal, and a refusal outranks success.
constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_ERROR = 2;  // a usage error, or a file or root that could not be used

// --time: the certificates' time values reach the year 3000 at most.
constexpr long long LAST_TIME = 32503680000;  // 3000-01-01T00:00:00Z

// What the command line asked for. The optional members keep an option that was not given apart
// from one given an empty value, and the code below tests them for presence only.
struct Options {
  std::optional<std::string> roots;
  // publisher and country are both set or both empty once parse_options has returned. Later code
  // tests publisher alone and then reads country.
  std::optional<std::string> publisher;
  std::optional<std::string> country;
  std::optional<std::int64_t> time;
  std::optional<std::string> pins;
  std::optional<std::string> deny;
  bool json = false;
  bool scalar = false;
  bool list_roots = false;
  bool list_policy = false;
  bool help = false;
  std::vector<std::string> files;
};

// Kept apart from the long help because usage_error prints only these lines, while usage prints
// them first and goes on.
const char kUsage[] =
    "usage: kzverify [--roots DIR] [--publisher NAME --country CC] [--pin FILE] [--deny FILE]\n"
    "                [--time UNIX] [--scalar] [--json] FILE...\n"
    "       kzverify [--roots DIR] --list-roots\n"
    "       kzverify [--pin FILE] [--deny FILE] --list-policy\n";

void usage(std::FILE* out) {
  std::fputs(kUsage, out);
  std::fputs(
      "\n"
      "Checks each FILE with the loader's own signature verification and says why it passes or\n"
      "fails: the result the loader would act on, the reason, the digests, the signer, the chain\n"
      "to a trust anchor, the proof of signing time, nested signatures and the image's format.\n"
      "\n"
      "Options:\n"
      "  --roots DIR        trust anchors: every *.der file of DIR (DER certificates); without "
      "it,\n"
      "                     the loader's built-in roots\n"
      "  --publisher NAME   the publisher rule: the signer's CN and O must be NAME (UTF-8) and\n"
      "  --country CC       its C must be CC; without them the rule is not checked, and said so\n"
      "  --pin FILE         publisher key pins (SHA-256 of a DER SubjectPublicKeyInfo, one a\n"
      "                     line) in place of the built-in ones: the signer's chain must hold\n"
      "                     one of these keys\n"
      "  --deny FILE        a deny list (lines \"cert <sha256 of the DER>\" and \"module\n"
      "                     <md5|sha1|sha256|sha384|sha512> <digest>\") in place of the built-in\n"
      "                     one; both files as KZ_PUBLISHER_KEYS and KZ_DENY_LIST take them\n"
      "  --time UNIX        the current time, in seconds since 1970 (0 to 32503680000)\n"
      "  --scalar           hash on the scalar code only, not the processor's SHA instructions\n"
      "  --json             one JSON object per file, one per line (JSON Lines)\n"
      "  --list-roots       list the trust anchors in use (with --roots, those of DIR) and stop\n"
      "  --list-policy      list the key pins and the deny list in use and stop\n"
      "  -h, --help         this text\n"
      "\n"
      "Exit status: 0 every file verified; 1 at least one was refused; 2 a usage error, or a\n"
      "file or root that could not be used (errors go to standard error).\n"
      "\n"
      "JSON fields: file, result (the loader's number), reason, detail, extra_data (entries,\n"
      "after-table, after-content-info, in-structure, or null), chain (from the signer up, each\n"
      "{subject, issuer, serial, sha256, not_before, not_after}), chain_problem (with\n"
      "missing_issuer or certificate, an index into chain), denied_entry (the deny list's entry\n"
      "that decided, or null), proof {kind: counter-signature or rfc3161 or null, accepted,\n"
      "time, authority, authority_chain, refused, denied_entry}, key_pins, nested (each\n"
      "{signer, digest_algorithm, checked: false}), image {format: PE32 or PE32+, machine,\n"
      "loadable}; times in RFC 3339 UTC, unknown values null.\n",
      out);
  // The three lists come from the tables that also word the reports, so a new reason shows up in
  // the help without an edit here. The id column is 26 wide; the longest id now,
  // "digest-length-unsupported", has 25 characters.
  auto list = [out](const char* heading, const std::vector<kz_verify::Explained>& entries) {
    std::fprintf(out, "\n%s:\n", heading);
    for (const kz_verify::Explained& e : entries) std::fprintf(out, "  %-26s %s\n", e.id, e.words);
  };
  list("Reasons (reason)", kz_verify::all_reasons());
  list("Chain problems (chain_problem)", kz_verify::all_chain_problems());
  list("Refused proofs (proof.refused)", kz_verify::all_proof_refusals());
}

// Ends the process, so callers need no return after it; the value lambda and the checks in
// parse_options rely on that.
[[noreturn]] void usage_error(const std::string& why) {
  std::fprintf(stderr, "kzverify: %s\n", why.c_str());
  std::fputs(kUsage, stderr);
  std::exit(EXIT_ERROR);
}

// Reads the arguments from left to right. A repeated option replaces its earlier value, while file
// names add up in their order.
Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not see it again. It is taken
    // whatever it looks like: "--roots --json" names a folder called "--json".
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error("missing value after " + a);
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "--roots") {
      o.roots = value();
    } else if (a == "--publisher") {
      o.publisher = value();
    } else if (a == "--country") {
      o.country = value();
    } else if (a == "--time") {
      const std::string t = value();
      char* end = nullptr;
      // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
      // make a good number look bad.
      errno = 0;
      const long long v = std::strtoll(t.c_str(), &end, 10);
      // Empty text needs its own test, since strtoll turns it into 0 with nothing left over. *end
      // catches trailing characters, as in "12x".
      if (t.empty() || *end || errno == ERANGE || v < 0 || v > LAST_TIME)
        usage_error("--time takes seconds since 1970, from 0 to " + std::to_string(LAST_TIME) +
                    " (the year 3000), not " + t);
      o.time = v;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--scalar") {
      o.scalar = true;
    } else if (a == "--list-roots") {
      o.list_roots = true;
    } else if (a == "--list-policy") {
      o.list_policy = true;
    } else if (a == "--pin") {
      o.pins = value();
    } else if (a == "--deny") {
      o.deny = value();
    } else if (a.size() > 1 && a[0] == '-') {
      // Comes after the known options, so whatever else starts with a dash ends here. A lone "-"
      // has size 1 and is taken as a file name.
      usage_error("unknown option " + a);
    } else {
      o.files.push_back(a);
    }
  }
  // Help returns before the checks below, so "--help" works without a file. A bad option found
  // during the loop has already ended the program.
  if (o.help) return o;
  // The two list options do their work without files; in every other case at least one is needed.
  if (o.files.empty() && !o.list_roots && !o.list_policy) usage_error("no file given");
  if (o.publisher.has_value() != o.country.has_value())
    usage_error("--publisher and --country go together");
  // Compares with A to Z directly, so the locale has no say and lower-case "de" is refused.
  if (o.country &&
      (o.country->size() != 2 || !std::all_of(o.country->begin(), o.country->end(),
                                              [](char c) { return c >= 'A' && c <= 'Z'; })))
    usage_error("--country takes two letters A-Z");
  return o;
}

// A descriptor of a regular file opened for reading, or -1 with why not.
int open_regular_file(const std::string& path, std::string& why) {
  // The type is read from the open descriptor, not from the path, so it describes the very file
  // that will be read even if the path changes in between.
  const int fd = ::open(path.c_str(), O_RDONLY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    // errno belongs to open or to fstat, whichever failed, and is turned into text before close
    // can change it.
    why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // A directory can be opened with O_RDONLY and would fail only at the first read, so it is
  // refused here with a plain message.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    why = "is a directory";
    return -1;
  }
  return fd;
}

// The bytes of a file, or why it cannot be read.
bool read_file(const std::string& path, std::vector<unsigned char>& out, std::string& why) {
  // On success the caller owns the descriptor; here each way out below closes it.
  const int fd = open_regular_file(path, why);
  if (fd < 0) return false;
  out.clear();
  unsigned char buffer[65536];
  for (;;) {
    // A read may return fewer bytes than asked for, so only 0 means the end of the file. Appending
    // n bytes at a time handles short reads.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // The text is taken before close for the same reason as above. out then holds the part read
      // so far, and callers drop it on false.
      why = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  ::close(fd);
  return true;
}

// Whether a file can be opened for reading as a regular file, and if not why.
bool readable_file(const std::string& path, std::string& why) {
  // Opens and closes the file only to learn why it could not be read; check_file calls it first
  // because the host's open reports just success or failure.
  const int fd = open_regular_file(path, why);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Searches the first 4096 bytes instead of testing the start, since PEM files may carry text
// before the marker. The last byte of the array, its terminating zero, is left out of the
// comparison. An empty file gives an empty range and false.
bool is_pem(const std::vector<unsigned char>& bytes) {
  static const char kBegin[] = "-----BEGIN";
  return std::search(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 4096),
                     kBegin, kBegin + sizeof kBegin - 1) !=
         bytes.begin() + std::min<std::size_t>(bytes.size(), 4096);
}

// The trust anchors of --roots: every *.der of the folder, each of which must
// parse. False, after naming every file it could not use and why.
bool read_roots(const std::string& folder, std::vector<std::vector<unsigned char>>& ders) {
  std::error_code error;
  std::vector<std::filesystem::path> paths, others;
  // If the folder cannot be opened, error is set and the loop body does not run. The extension
  // test is case-sensitive. The .pem and .crt files are gathered only for the hint given when no
  // .der file is found.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".der")
      paths.push_back(entry.path());
    else if (entry.path().extension() == ".pem" || entry.path().extension() == ".crt")
      others.push_back(entry.path());
  }
  if (error) {
    std::fprintf(stderr, "kzverify: --roots %s: %s\n", folder.c_str(), error.message().c_str());
    return false;
  }
  // Directory order is unspecified; sorting gives the anchors and the messages the same order on
  // each run.
  std::sort(paths.begin(), paths.end());
  // A bad file clears this flag and the loop goes on, so one run names all the files that need
  // attention.
  bool usable = true;
  for (const auto& path : paths) {
    std::vector<unsigned char> bytes;
    std::string why;
    if (!read_file(path.string(), bytes, why)) {
      std::fprintf(stderr, "kzverify: root %s: %s\n", path.c_str(), why.c_str());
      usable = false;
      continue;
    }
    // Tested before parsing so that a PEM file gets advice on converting it instead of a bare
    // parse error.
    if (is_pem(bytes)) {
      std::fprintf(stderr,
                   "kzverify: root %s: is PEM text; DER is expected (openssl x509 -in FILE "
                   "-outform DER -out FILE.der)\n",
                   path.c_str());
      usable = false;
      continue;
    }
    // Parsed only to prove that the file is a certificate. What the caller receives is the bytes,
    // from which run builds the store.
    kz::SharedRef<kz::Certificate> parsed =
        kz::parse_certificate(bytes.data(), static_cast<kz::i32>(bytes.size()));
    if (!parsed) {
      std::fprintf(stderr, "kzverify: root %s: does not parse as a DER certificate\n",
                   path.c_str());
      usable = false;
      continue;
    }
    ders.push_back(std::move(bytes));
  }
  // usable is still true when the folder holds no .der file, so this case needs its own return. An
  // empty set of anchors is treated as an error, not as trust in nothing.
  if (paths.empty()) {
    std::fprintf(stderr, "kzverify: --roots %s holds no *.der files%s\n", folder.c_str(),
                 others.empty() ? "" : " (its .pem or .crt files must be converted to DER first)");
    return false;
  }
  return usable;
}

// The key pins and deny list in use: the built-in ones, each replaced by the
// file given for it. False, after saying why, when a file cannot be used.
bool read_trust_lists(const Options& o, kz_verify::TrustListFile& files, kz::TrustLists& lists) {
  // Starts from the built-in lists and then replaces only what an option names: with --deny alone,
  // the built-in key pins stay in force.
  lists = kz::kBuiltinTrustLists;
  if (!o.pins && !o.deny) return true;
  // pins selects both the parser and the option named in the message. False means that the reason
  // has been printed.
  auto read = [&files](const std::string& path, bool pins) {
    std::vector<unsigned char> bytes;
    std::string why;
    if (!read_file(path, bytes, why)) {
      std::fprintf(stderr, "kzverify: %s %s: %s\n", pins ? "--pin" : "--deny", path.c_str(),
                   why.c_str());
      return false;
    }
    const std::string text(bytes.begin(), bytes.end());
    if (pins ? files.read_key_pins(path, text, why) : files.read_deny_list(path, text, why))
      return true;
    // The parser was handed the path for its own messages, so why is printed here without adding
    // it.
    std::fprintf(stderr, "kzverify: %s\n", why.c_str());
    return false;
  };
  if (o.pins && !read(*o.pins, true)) return false;
  if (o.deny && !read(*o.deny, false)) return false;
  const kz::TrustLists& read_lists = files.lists();
  if (o.pins) lists.publisher_keys = read_lists.publisher_keys;
  // The option replaces the denied certificates and all the denied-module tables together;
  // built-in entries are not merged with those of the file.
  if (o.deny) {
    lists.denied_certificates = read_lists.denied_certificates;
    for (int i = 0; i < kz::DENIED_MODULE_TABLES; ++i)
      lists.denied_modules[i] = read_lists.denied_modules[i];
  }
  return true;
}

// Reads builtin_roots in either case: run builds the store from the --roots files or from the
// loader's own roots, and this prints whatever it holds, numbered from 1.
void list_roots(const kz::CertStore& store) {
  const kz::CertificateList& roots = *store.builtin_roots;
  for (kz::i32 i = 0; i < roots.count(); ++i) {
    const kz_verify::CertificateInfo c = kz_verify::certificate_info(*roots.at(i));
    std::printf("%2d. %s\n    sha256 %s\n    valid %s to %s\n", i + 1, c.subject.c_str(),
                c.sha256.c_str(), kz_verify::rfc3339(c.not_before).c_str(),
                kz_verify::rfc3339(c.not_after).c_str());
  }
}

// Verifies one file and prints its report; its exit status.
int check_file(const std::string& file, const kz::CertStore* store, const Options& o,
               const kz_verify::Policy& policy, const kz::TrustLists& lists) {
  std::string why;
  if (!readable_file(file, why)) {
    std::fprintf(stderr, "kzverify: %s: %s\n", file.c_str(), why.c_str());
    return EXIT_ERROR;
  }
  std::error_code error;
  // The host is given a full path, so a relative name is resolved against the current directory
  // first. If that fails, the test below skips the open.
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  const std::u16string wide = sim::widen(absolute.string());
  kz::HostWord handle = 0;
  if (error ||
      !kz::host_open_file(wide.c_str(), kz::ACCESS_VERIFY, kz::DISPOSITION_EXISTING, handle)) {
    std::fprintf(stderr, "kzverify: %s: cannot be opened\n", file.c_str());
    return EXIT_ERROR;
  }
  kz_verify::Report report;
  report.file = file;
  // Recorded separately from the result, so the report can say that the publisher rule was not
  // checked instead of letting success suggest that it was met.
  report.policy_checked = o.publisher.has_value();
  if (o.publisher) report.publisher_rule = "CN=O=\"" + *o.publisher + "\", C=" + *o.country;
  {
    // The inner block ends the verifier and the reader before the report is printed, so describe
    // has to run inside it. The handle goes to the reader, and this function does not close it
    // itself.
    kz::HostFileReader reader(handle);
    kz::SignatureVerifier verifier(store);
    verifier.flags = kz::CHAIN_FLAGS_MODULE;
    // A null policy is how the rule is left out. policy is default-made when --publisher is
    // absent, so it must not be passed in that case.
    verifier.policy = o.publisher ? policy.get() : nullptr;
    verifier.lists = &lists;
    // The peak is reset and the allocation count and hash counters are noted right before the
    // verification, so that the report covers this file and not the set-up or earlier files.
    sim::reset_peak_memory();
    const std::size_t allocations = sim::memory_stats().allocations;
    const kz_verify::ShaPieces pieces = kz_verify::sha_pieces_now();
    (void)kz::run_verification(verifier, &reader);
    // Read before describe runs, so the memory it uses to build the report is not charged to the
    // verification.
    report.allocations = sim::memory_stats().allocations - allocations;
    report.peak_bytes = sim::memory_stats().peak_bytes;
    report.hash_code = kz_verify::describe_sha_paths(pieces);
    // The return value of the verification is dropped above because describe takes the outcome
    // from the verifier and fills in report.result, which decides the exit status below.
    kz_verify::describe(verifier, o.publisher ? &policy : nullptr, report);
  }
  std::fputs((o.json ? kz_verify::to_json(report) : kz_verify::to_text(report)).c_str(), stdout);
  return report.result == 0 ? EXIT_ALL_VERIFIED : EXIT_REFUSED;
}

// Goes from the cheapest work to the dearest: trust lists, then roots, then the store, then the
// files. files is declared before lists and so outlives it, since lists takes its replaced tables
// from there.
int run(const Options& o) {
  kz_verify::TrustListFile files;
  kz::TrustLists lists;
  if (!read_trust_lists(o, files, lists)) return EXIT_ERROR;
  // The policy alone needs neither roots nor a store, so it is printed and the run ends. With both
  // list options the run goes on and prints the policy after the roots.
  if (o.list_policy && !o.list_roots) {
    std::fputs(kz_verify::list_entries(lists).c_str(), stdout);
    return EXIT_ALL_VERIFIED;
  }
  // Owns the certificate bytes. The entries of roots below only point into these vectors, which
  // stay unchanged until the store has been destroyed.
  std::vector<std::vector<unsigned char>> ders;
  if (o.roots && !read_roots(*o.roots, ders)) return EXIT_ERROR;
  kz::CertStore* store = nullptr;
  if (o.roots) {
    std::vector<kz::RootBytes> roots;
    for (const auto& d : ders) roots.push_back({d.data(), static_cast<kz::i32>(d.size())});
    store = kz::create_store(roots.data(), static_cast<kz::i32>(roots.size()));
  } else {
    store = kz::create_store();
  }
  if (!store) {
    std::fprintf(stderr, "kzverify: the trust store could not be made\n");
    return EXIT_ERROR;
  }
  // An unusable file does not stop the others: statuses 0, 2 and 1 for three files give 2. Listing
  // roots leaves this at 0 and checks no files.
  int status = EXIT_ALL_VERIFIED;
  if (o.list_roots) {
    list_roots(*store);
    if (o.list_policy) std::fputs(kz_verify::list_entries(lists).c_str(), stdout);
  } else {
    kz_verify::Policy policy;
    if (o.publisher) policy = kz_verify::Policy(*o.publisher, *o.country);
    for (const std::string& file : o.files)
      status = std::max(status, check_file(file, store, o, policy, lists));
  }
  // Each verifier that used the store ended inside its own check_file call, so nothing refers to
  // the store any more.
  kz::destroy_store(store);
  return status;
}

}  // namespace

// Sets up the simulator as the loader's host, runs the request and withdraws the host again.
// Options are parsed first, so help and usage errors need no host at all.
int main(int argc, char** argv) {
  const Options o = parse_options(argc, argv);
  if (o.help) {
    usage(stdout);
    return EXIT_ALL_VERIFIED;
  }
  sim::reset();
  sim::set_root("");
  // Nothing reads the simulator's call log here; kept, it grows with every
  // host call of a verification.
  sim::set_call_logging(false);
  // The loader code reaches files and other services through this host, so it is set before the
  // routines are resolved and before run opens anything.
  kz::set_active_host(sim::sim_service);
  // Without --time the simulator's clock is left as it is. The value was already held to 0 to
  // LAST_TIME by parse_options.
  if (o.time) sim::set_current_time(*o.time);
  // The kernel routines (the simulator's, among them the state save the SHA
  // instructions need) and this processor's SHA routines, as a start of the
  // loader sets them up.
  (void)kz::resolve_kernel_routines();
  // With --scalar the installation is skipped and the scalar code does the hashing. Otherwise the
  // choice of routines follows from what CPUID reports.
  if (!o.scalar) kz::install_sha_instructions(kz::sha_instructions_for(kz::read_cpuid()));
  const int status = run(o);
  // Done after run, which has destroyed any store it made, so no clean-up is left that might need
  // the host.
  kz::set_active_host(nullptr);
  return status;
}
