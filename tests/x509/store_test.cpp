// The trust store: the embedded anchors against the published table, the
// store's offers and membership, and its life from start to stop.

#include <dirent.h>

#include <set>

#include "bridge/host_services.h"
#include "crypto/make_hash.h"
#include "host/simulator.h"
#include "tests/support/allocation_failures.h"
#include "tests/support/host_test.h"
#include "tests/x509/x509_fixtures.h"
#include "x509/builtin_roots.h"
#include "x509/cert_store.h"
#include "x509/chain.h"
#include "x509/store_lifecycle.h"

namespace kz_test {
namespace {

using kz::Certificate;
using kz::SharedRef;

// The anchors as published: table row, DER length, SHA-1 of the DER, validity.
struct Anchor {
  // Rows count from 1, so the row for an index is kPublished[index - 1].
  int index;
  int length;
  const char* sha1;
  kz::Time not_before;
  kz::Time not_after;
};
// Keep the rows gapless and in ascending order, because lookups go by position and never search
// for the index. A row may stay here while its DER file is absent; a DER file without a row here
// has nothing to be compared with.
const Anchor kPublished[] = {
    {1, 576, "742C3192E607E424EB4549542BE1BBC53E6174E2", 822873600, 1848787199},
    {2, 677, "BE36A4562FB2EE05DBB3D32323ADF445084ED656", 852076800, 1609459199},
    {3, 1801, "8FBE4D070EF8AB1BCCAF2A9D5CCAE7282A2C66B3", 1130852806, 1762005243},
    {4, 856, "DE28F4A4FFE5B92FA3C503D1A349A7F9962A8212", 1021953600, 1653105600},
    {5, 1239, "4EB6D578499B1CCF5F581EAD56BE3D9B6744A5E5", 1162944000, 2099865599},
    {6, 1213, "3679CA35668772304D30A5FB873B0FA77BB70D54", 1207094400, 2143324799},
    {7, 969, "5FB7EE0633E259DBAD0C4C9AE6D38F1A61C7DC25", 1163116800, 1952035200},
    {8, 955, "0563B8630D62D75ABBC8AB1E4BDFB5A899B24D43", 1163116800, 1952035200},
};

// Gives upper-case hex without separators, the spelling of the sha1 column, since the two are
// compared as strings.
std::string sha1_hex(const unsigned char* data, int length) {
  SharedRef<kz::HashContext> sha1 = kz::make_hash(kz::HASH_SHA1);
  const kz::u8* digest = kz::hash_bytes(*sha1, data, static_cast<kz::usize>(length));
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // A SHA-1 digest has 20 bytes, which gives 40 characters. The high half goes first: 0x2C becomes
  // "2" and then "C".
  for (int i = 0; i < 20; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

// Table rows whose DER file is in the source tree.
std::set<int> rows_present() {
  // readdir promises no order, and the set sorts the rows numerically.
  std::set<int> rows;
  std::string folder = std::string(KZ_SOURCE_DIR) + "/src/x509/roots";
  DIR* dir = opendir(folder.c_str());
  // A missing folder fails the test here, but the function still returns an empty set: the loop
  // and closedir both check for null.
  EXPECT_NE(dir, nullptr) << folder;
  while (dirent* entry = dir ? readdir(dir) : nullptr) {
    std::string name = entry->d_name;
    // stoi reads the leading digits and stops at the first other character, so "3.der" gives 3.
    // Every .der file in the folder must therefore start with its row number, as stoi throws when
    // there is none.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".der") rows.insert(std::stoi(name));
  }
  if (dir) closedir(dir);
  return rows;
}

class StoreTest : public kz_test::HostTest {};

// Equal counts, strictly rising indices and membership of each index together prove that both sets
// are the same. With files for rows 1, 3 and 4, only the indices 1, 3, 4 in that order pass.
TEST_F(StoreTest, EmbedsExactlyThePublishedAnchorsPresentInTableOrder) {
  std::set<int> present = rows_present();
  ASSERT_EQ(kz::kBuiltinRootCount, static_cast<int>(present.size()));
  // Rows start at 1, so 0 lets the first index pass the order check.
  int previous = 0;
  for (int i = 0; i < kz::kBuiltinRootCount; ++i) {
    int index = kz::kBuiltinRootIndices[i];
    EXPECT_GT(index, previous) << "out of table order";
    previous = index;
    EXPECT_TRUE(present.count(index)) << index;
    const Anchor& row = kPublished[index - 1];
    EXPECT_EQ(kz::kBuiltinRoots[i].length, row.length) << index;
    EXPECT_EQ(sha1_hex(kz::kBuiltinRoots[i].der, kz::kBuiltinRoots[i].length), row.sha1) << index;
  }
}

TEST_F(StoreTest, EveryAnchorParsesAndOnlyTheMd2OneIsNotSelfSigned) {
  kz::CertStore* store = kz::create_store();
  ASSERT_NE(store, nullptr);
  // This has to stop the test on a mismatch, because the loop uses one position for the store's
  // list and for the embedded tables.
  ASSERT_EQ(store->builtin_roots->count(), kz::kBuiltinRootCount);
  for (int i = 0; i < kz::kBuiltinRootCount; ++i) {
    SharedRef<Certificate> root = store->builtin_roots->at(i);
    int index = kz::kBuiltinRootIndices[i];
    EXPECT_TRUE(kz::view_equals_bytes(root->encoding, kz::kBuiltinRoots[i].length,
                                      kz::kBuiltinRoots[i].der))
        << index;
    EXPECT_EQ(root->not_before, kPublished[index - 1].not_before) << index;
    EXPECT_EQ(root->not_after, kPublished[index - 1].not_after) << index;
    // A fresh gate for each root, so no answer remembered from another root and no spent budget
    // can affect the result.
    kz::SignatureGate gate(kz::SIGNATURE_WORK_UNMETERED);
    EXPECT_EQ(root->is_self_signed(gate), index != 1) << index;
    EXPECT_EQ(root->version, index == 1 ? 1 : 3) << index;
    // Each root is a chain of its own, inside its validity, under every rule
    // the chains of modules follow (extensions, key usage, key size, path
    // length); the first root's MD2 signature verifies nothing.
    kz::ChainContext context(store);
    // The midpoint of the root's own validity keeps the outcome independent of the day the test
    // runs. Row 4 gives 1021953600 + 631152000 / 2 = 1337529600.
    const kz::Time inside = root->not_before + (root->not_after - root->not_before) / 2;
    EXPECT_EQ(kz::verify_chain(context, kz::CHAIN_FLAGS_MODULE, inside, root),
              index == 1 ? kz::CHAIN_INVALID : kz::CHAIN_OK)
        << index;
  }
  kz::destroy_store(store);
}

TEST_F(StoreTest, OffersTheAnchorsOnlyForBuiltInLookups) {
  kz::CertStore* store = kz::create_store();
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(kz::builtin_only(kz::CHAIN_FLAGS_MODULE));
  EXPECT_FALSE(kz::builtin_only(kz_test::NO_STORE_FLAGS));
  // The built-in flag alone does not make a lookup built-in only, while the module flags do.
  EXPECT_FALSE(kz::builtin_only(kz::FLAG_BUILTIN_ROOTS));
  SharedRef<kz::CertificateList> offered =
      kz::store_certificates(store, kz::builtin_only(kz::CHAIN_FLAGS_MODULE));
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->count(), kz::kBuiltinRootCount);

  // Drops the lock calls of the creation and the first lookup, so the counts below belong to the
  // next call alone.
  sim::clear_call_log();
  // Even a lookup that is offered nothing takes the lock once and releases it once.
  EXPECT_FALSE(kz::store_certificates(store, kz::builtin_only(kz_test::NO_STORE_FLAGS)));
  EXPECT_EQ(sim::count_calls(kz::HOST_LOCK_ACQUIRE), 1u);
  EXPECT_EQ(sim::count_calls(kz::HOST_LOCK_RELEASE), 1u);

  SharedRef<Certificate> first = offered->at(0);
  EXPECT_TRUE(kz::store_contains(store, true, first.get()));
  EXPECT_FALSE(kz::store_contains(store, false, first.get()));
  EXPECT_FALSE(kz::store_contains(store, true, nullptr));
  EXPECT_FALSE(kz::store_contains(nullptr, true, first.get()));
  kz::destroy_store(store);
}

// A certificate with a root's issuer name and serial number but its own key
// is not the root.
TEST_F(StoreTest, MembershipIsByIdenticalEncoding) {
  std::vector<unsigned char> root_der = kz_test::read_fixture("pki/root.der");
  kz::RootBytes roots[] = {{root_der.data(), static_cast<kz::i32>(root_der.size())}};
  kz::CertStore* store = kz::create_store(roots, 1);
  ASSERT_NE(store, nullptr);
  SharedRef<Certificate> root = kz_test::load_certificate("root");
  SharedRef<Certificate> forged = kz_test::load_certificate("forged");
  // These preconditions make the last check meaningful: the forged certificate must be refused
  // although issuer and serial number both match.
  ASSERT_TRUE(kz::views_equal(forged->serial, root->serial));
  ASSERT_TRUE(kz::nodes_equal(forged->issuer, root->issuer));
  EXPECT_TRUE(kz::store_contains(store, true, root.get()));  // another parse of the same DER
  EXPECT_FALSE(kz::store_contains(store, true, forged.get()));
  kz::destroy_store(store);
}

// Identity holds for the indefinite-length form too: the same bytes are held,
// the DER form of the same certificate is another encoding.
TEST_F(StoreTest, MembershipByEncodingHoldsForTheIndefiniteForm) {
  std::vector<unsigned char> anchor = kz_test::read_fixture("odd/loop-y-indefinite.der");
  kz::RootBytes roots[] = {{anchor.data(), static_cast<kz::i32>(anchor.size())}};
  kz::CertStore* store = kz::create_store(roots, 1);
  ASSERT_NE(store, nullptr);
  SharedRef<Certificate> same = kz_test::load_certificate("odd/loop-y-indefinite");
  SharedRef<Certificate> der = kz_test::load_certificate("loop-y");
  ASSERT_TRUE(same && der);
  // The encoding spans the whole file, so the membership check compares it to the last byte.
  EXPECT_EQ(same->encoding.length(), static_cast<kz::i32>(anchor.size()));
  EXPECT_TRUE(kz::store_contains(store, true, same.get()));
  EXPECT_FALSE(kz::store_contains(store, true, der.get()));
  kz::destroy_store(store);
}

TEST_F(StoreTest, LoadingIsAllOrNothing) {
  std::vector<unsigned char> root = kz_test::read_fixture("pki/root.der");
  std::vector<unsigned char> leaf = kz_test::read_fixture("pki/leaf.der");
  std::vector<unsigned char> broken = kz_test::read_fixture("odd/signature-empty.der");
  kz::i32 n = static_cast<kz::i32>(root.size());
  // The second entry is a leaf, so loading does not require a certificate to be a root.
  const kz::RootBytes good[] = {{root.data(), n}, {leaf.data(), static_cast<kz::i32>(leaf.size())}};
  // Each failing array starts with a good root, so the failure comes at the second entry, when a
  // partial list could already exist.
  const kz::RootBytes bad[] = {{root.data(), n},
                               {broken.data(), static_cast<kz::i32>(broken.size())}};
  const kz::RootBytes empty[] = {{root.data(), n}, {root.data(), 0}};
  const kz::RootBytes null[] = {{root.data(), n}, {nullptr, n}};

  SharedRef<kz::CertificateList> list;
  ASSERT_TRUE(kz::load_roots(list, good, 2));
  ASSERT_EQ(list->count(), 2);
  // Comparing the pointer shows that the old list object itself stays in place, not a rebuilt list
  // of equal size.
  kz::CertificateList* before = list.get();
  for (const kz::RootBytes* pairs : {bad, empty, null}) {
    EXPECT_FALSE(kz::load_roots(list, pairs, 2));
    EXPECT_EQ(list.get(), before) << "a failed load keeps the old list";
  }
  EXPECT_FALSE(kz::load_roots(list, nullptr, 2));
  // No entries at all is a successful load, and it replaces the old list with null. The null array
  // above fails because its count is 2.
  EXPECT_TRUE(kz::load_roots(list, nullptr, 0));
  EXPECT_FALSE(list);

  // A failed creation must also give back any lock it made, which the next check counts.
  EXPECT_EQ(kz::create_store(bad, 2), nullptr);
  EXPECT_EQ(sim::live_locks(), 0u);
}

TEST_F(StoreTest, CreationSurvivesEveryAllocationFailure) {
  for (kz_test::AllocationFailures failing(3000); failing.next();) {
    kz::CertStore* store = failing.run([] { return kz::create_store(); });
    // Checks both directions: a failed allocation must give null, never a store short of some
    // anchors, and a pass without a failure must give a store.
    EXPECT_EQ(store == nullptr, failing.hit()) << failing.nth();
    // On the failing passes this receives null, which destroy_store has to accept.
    kz::destroy_store(store);
  }
}

TEST_F(StoreTest, LifecycleBuildsOneStoreWithALockAndFreesEverything) {
  EXPECT_FALSE(kz::trust_store_present());
  ASSERT_TRUE(kz::trust_store_create());
  EXPECT_TRUE(kz::trust_store_present());
  EXPECT_EQ(sim::live_locks(), 1u);
  // Kept to show that the second create call returns success with the same store and does not
  // build another.
  const kz::CertStore* store = kz::trust_store();
  ASSERT_TRUE(kz::trust_store_create());  // a second call keeps the store
  EXPECT_EQ(kz::trust_store(), store);
  kz::trust_store_destroy();
  EXPECT_FALSE(kz::trust_store_present());
  EXPECT_EQ(kz::trust_store(), nullptr);
  kz::trust_store_destroy();  // nothing to do
}

TEST_F(StoreTest, WithoutAHostThereIsNoStore) {
  kz::set_active_host(nullptr);
  EXPECT_FALSE(kz::trust_store_create());
  EXPECT_FALSE(kz::trust_store_present());
  // The active host outlives this test body, so the simulator is put back before the fixture's
  // teardown and later tests.
  kz::set_active_host(sim::sim_service);
}

}  // namespace
}  // namespace kz_test
