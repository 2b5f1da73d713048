// The key pin and deny list files: kzverify's reader takes and refuses the
// lines the configure step's checker does (one table of cases for both), and
// the sorted tables they become are searched exactly.

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/files.h"
#include "tests/verify/expected_rows.h"
#include "tools/trust_list_file.h"

namespace {

// Runs trust list text through TrustListFile and checks the resulting digest tables, then searches
// a table built by hand. Each row of the case file becomes a Case, whose list column picks the
// reader and whose verdict is "ok" or a piece of the expected error. The last test needs no file
// and calls digest_table_contains() directly.
struct Case {
  std::string list, line, verdict;
};

// tests/verify/trust_list_cases.tsv, "\t" in a line made a tab.
std::vector<Case> cases() {
  std::istringstream lines(
      kz_test::read_test_file(std::string(KZ_SOURCE_DIR) + "/tests/verify/trust_list_cases.tsv"));
  std::vector<Case> out;
  for (std::string row; std::getline(lines, row);) {
    if (row.empty() || row[0] == '#') continue;
    std::istringstream fields(row);
    Case c;
    std::getline(fields, c.list, '\t');
    std::getline(fields, c.line, '\t');
    // Read without a delimiter, so the verdict is the whole rest of the row.
    std::getline(fields, c.verdict);
    // Ends because each pass shortens the line by one character and a tab brings in no new
    // backslash.
    for (std::size_t at; (at = c.line.find("\\t")) != std::string::npos;)
      c.line.replace(at, 2, "\t");
    out.push_back(c);
  }
  return out;
}

TEST(TrustListFile, ReadsAndRefusesTheLinesTheConfigureStepDoes) {
  const std::vector<Case> all = cases();
  // Without this an unreadable or emptied case file would let the loop below pass with nothing
  // checked.
  ASSERT_GT(all.size(), 20u);
  for (const Case& c : all) {
    SCOPED_TRACE(c.list + ": " + c.line);
    kz_verify::TrustListFile file;
    std::string error;
    // The line is the file's third, behind a comment and a blank line.
    const std::string text = "# a list\n\n" + c.line + "\r\n";
    const bool ok = c.list == "keys" ? file.read_key_pins("list.txt", text, error)
                                     : file.read_deny_list("list.txt", text, error);
    if (c.verdict == "ok") {
      EXPECT_TRUE(ok) << error;
      const kz::TrustLists& lists = file.lists();
      // Summed over all tables, so an entry that was stored twice or also landed in a second table
      // fails the test.
      int entries = lists.publisher_keys.count + lists.denied_certificates.count;
      for (const kz::DigestTable& t : lists.denied_modules) entries += t.count;
      EXPECT_EQ(entries, 1);
    } else {
      EXPECT_FALSE(ok);
      // rfind() from position 0 matches at the start only; the 3 shows that comment and blank
      // lines are counted too.
      EXPECT_EQ(error.rfind("list.txt:3: ", 0), 0u) << error;
      EXPECT_NE(error.find(c.verdict), std::string::npos) << error;
    }
  }
}

TEST(TrustListFile, EntriesAreSortedOnceEachUnderTheirAlgorithm) {
  kz_verify::TrustListFile file;
  std::string error;
  // The file has f.., 0.. and F.. under sha1: sorting must swap the first two, and the third is
  // the first again, which leaves a count of 2.
  const std::string deny = "module sha1 " + std::string(40, 'f') + "\n" + "module sha1 " +
                           std::string(40, '0') + "\nmodule sha1 " + std::string(40, 'F') +
                           "  # the first again, in upper case\n" + "module md5 " +
                           std::string(32, '1') + "\ncert " + std::string(64, '2') + "\n";
  ASSERT_TRUE(file.read_deny_list("deny.txt", deny, error)) << error;
  const kz::TrustLists& lists = file.lists();
  const kz::DigestTable& sha1 = lists.denied_modules[kz::HASH_SHA1];
  ASSERT_EQ(sha1.count, 2);
  EXPECT_EQ(sha1.length, 20);
  EXPECT_EQ(sha1.digests[0], 0x00);
  // Digests lie end to end, so with a length of 20 the second one starts at index 20.
  EXPECT_EQ(sha1.digests[20], 0xff);
  EXPECT_EQ(lists.denied_modules[kz::HASH_MD5].count, 1);
  EXPECT_EQ(lists.denied_modules[kz::HASH_SHA256].count, 0);
  EXPECT_EQ(lists.denied_certificates.count, 1);
  EXPECT_EQ(lists.publisher_keys.count, 0);
  EXPECT_EQ(kz_verify::list_entries(lists).find("module md5 " + std::string(32, '1')) ==
                std::string::npos,
            false);
}

TEST(DigestTable, FindsExactlyTheListedDigests) {
  // 300 digests of 32 bytes, ascending: every one is found, nothing between
  // or beside them, and no digest of another length.
  constexpr int count = 300, length = 32;
  std::vector<kz::u8> flat(count * length);
  for (int i = 0; i < count; ++i) {
    // The index goes in high byte first, which keeps the digests ascending: 299 is stored as 01
    // 2B. More than 256 entries are needed for the first byte to matter.
    flat[i * length] = static_cast<kz::u8>(i / 256);
    flat[i * length + 1] = static_cast<kz::u8>(i % 256);
    // Leaves room on both sides: no entry ends in 7f or 81, so the probes below differ from a
    // listed digest in the last byte alone, and a comparison that stops early would find them.
    flat[i * length + length - 1] = 0x80;
  }
  const kz::DigestTable table = {flat.data(), count, length};
  std::vector<kz::u8> probe(length);
  for (int i = 0; i < count; ++i) {
    std::copy(flat.begin() + i * length, flat.begin() + (i + 1) * length, probe.begin());
    EXPECT_TRUE(kz::digest_table_contains(table, probe.data(), length)) << i;
    probe[length - 1] = 0x7f;  // just below it
    EXPECT_FALSE(kz::digest_table_contains(table, probe.data(), length)) << i;
    probe[length - 1] = 0x81;  // just above it
    EXPECT_FALSE(kz::digest_table_contains(table, probe.data(), length)) << i;
  }
  std::fill(probe.begin(), probe.end(), 0xff);
  EXPECT_FALSE(kz::digest_table_contains(table, probe.data(), length));
  // The first 31 bytes of a listed digest: a matching prefix does not count as found.
  EXPECT_FALSE(kz::digest_table_contains(table, flat.data(), length - 1));
  EXPECT_FALSE(kz::digest_table_contains(table, nullptr, length));
  EXPECT_FALSE(kz::digest_table_contains(kz::DigestTable{}, flat.data(), length));
}

}  // namespace
