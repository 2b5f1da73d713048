// Chain building and validation over the test PKI (pki/, made by OpenSSL) and
// the built-in anchors. Validation happens at 2025-06-01 unless said.

#include <string>
#include <vector>

#include "host/simulator.h"
#include "tests/support/allocation_failures.h"
#include "tests/support/host_test.h"
#include "tests/support/test_times.h"
#include "tests/x509/x509_fixtures.h"
#include "x509/chain.h"

namespace kz_test {
namespace {

using kz::Certificate;
using kz::SharedRef;

// Builds a store from chosen anchors, hands a context extra certificates as possible issuers, and
// checks what verify_chain reports for a subject. Most verdicts come from one table, run case by
// case through ChainTest::run, which compares the result, status, anchor and collected chain. The
// other tests cover the length bound, the built-in anchors, reuse of a context, a missing store
// and failing allocations. Throughout, a context is gone before its store is destroyed, because it
// was given a plain pointer to it.
constexpr kz::ChainFlags MODULE_FLAGS = kz::CHAIN_FLAGS_MODULE;
constexpr kz::ChainFlags TIMESTAMP_FLAGS = kz::CHAIN_FLAGS_TIMESTAMP;

// One row of the verdict table: what verify_chain is given, and what the context must hold
// afterwards.
struct ChainCase {
  const char* label;
  std::vector<std::string> store;  // pki/ certificates standing in for the anchors
  // Offered as possible issuers only; being listed here does not make a certificate an anchor, as
  // the row "self-signed root outside the store" shows.
  std::vector<std::string> extra;
  std::string subject;  // "" for no certificate
  kz::ChainFlags flags;
  kz::Time time;
  kz::ChainResult result;
  // Checked apart from the result, because an accepted chain can still carry a status: an expired
  // leaf under the timestamp flags gives CHAIN_OK with STATUS_TIME.
  kz::ChainStatus status;
  std::string anchor;  // "" for none
  // Subject first, then each issuer in turn, without the anchor: leaf, inter and root give
  // {"leaf", "inter"} here and "root" in anchor. For a refused chain it holds what was collected
  // before the walk stopped.
  std::vector<std::string> chain;
};

class ChainTest : public kz_test::HostTest {
 protected:
  // Runs one case; returns the context for further checks.
  void run(const ChainCase& c) {
    // Owns the bytes that roots points into, so it is filled completely first and has to live
    // through create_store.
    std::vector<std::vector<unsigned char>> ders;
    std::vector<kz::RootBytes> roots;
    for (const auto& name : c.store)
      ders.push_back(kz_test::read_fixture(kz_test::certificate_path(name)));
    for (const auto& der : ders) roots.push_back({der.data(), static_cast<kz::i32>(der.size())});
    kz::CertStore* store = kz::create_store(roots.data(), static_cast<kz::i32>(roots.size()));
    ASSERT_NE(store, nullptr) << c.label;

    kz::CertificateList extra;
    for (const auto& name : c.extra) ASSERT_TRUE(extra.append(load_certificate(name)));
    // An empty reference stands for "no certificate", which verify_chain must refuse without
    // dereferencing it.
    SharedRef<Certificate> subject =
        c.subject.empty() ? SharedRef<Certificate>() : load_certificate(c.subject);
    {
      // The enclosing block ends the context's life before destroy_store runs on the store it
      // points to.
      kz::ChainContext context(store);
      ASSERT_TRUE(kz::set_extra_certificates(context, extra));
      EXPECT_EQ(kz::verify_chain(context, c.flags, c.time, subject), c.result) << c.label;
      EXPECT_EQ(context.status, c.status) << c.label;
      EXPECT_EQ(name_of(context.anchor), c.anchor) << c.label;
      std::vector<std::string> chain;
      // The context may have no chain list at all; the test on context.chain makes that read as an
      // empty chain.
      for (int i = 0; context.chain && i < context.chain->count(); ++i)
        chain.push_back(name_of(context.chain->at(i)));
      EXPECT_EQ(chain, c.chain) << c.label;
    }
    kz::destroy_store(store);
  }

  // The fixture name of a certificate, by its encoding.
  static std::string name_of(const SharedRef<Certificate>& c) {
    // Without an anchor the result is "", the same text the table uses for none.
    if (!c) return "";
    for (const char* name : kNames) {
      std::vector<unsigned char> der = kz_test::read_fixture(kz_test::certificate_path(name));
      // Compares the whole encoding, since names would not do: twin shares its name with root, and
      // loop-x also exists in an indefinite form that must be told apart.
      if (kz::view_equals_bytes(c->encoding, static_cast<kz::i32>(der.size()), der.data()))
        return name;
    }
    // Reached for a certificate missing from kNames. A fixture newly used in an expected chain or
    // as an anchor has to be added there, or its row fails with "?".
    return "?";
  }
  static constexpr const char* kNames[] = {"root",
                                           "inter",
                                           "leaf",
                                           "leaf-expired",
                                           "leaf-not-yet",
                                           "inter-nobc",
                                           "leaf-nobc",
                                           "inter-v1",
                                           "leaf-v1",
                                           "root-b",
                                           "cross-b",
                                           "inter-b",
                                           "leaf-b",
                                           "twin",
                                           "inter-twin",
                                           "leaf-twin",
                                           "old-root",
                                           "old-inter",
                                           "old-leaf",
                                           "loop-x",
                                           "loop-y",
                                           "leaf-loop",
                                           "forged",
                                           "leaf-forged",
                                           "odd/loop-x-indefinite",
                                           "odd/loop-y-indefinite"};
};

// In the worked example, leaf's issuer inter comes from the extra certificates and inter's issuer
// root from the store, which ends the walk with CHAIN_OK. Other rows change one thing at a time.
// With the intermediate left out, the walk stops at {"leaf"} with NO_ISSUER. At JAN_1_2022 the
// chain and anchor are found as before, but the start of validity is excluded, so the module flags
// refuse with STATUS_TIME while the timestamp flags accept and keep that status.
TEST_F(ChainTest, Verdicts) {
  // Short names for the statuses that recur, to keep the rows readable.
  const kz::ChainStatus NONE = kz::STATUS_NONE, NOT_CA = kz::STATUS_NOT_CA,
                        NO_ISSUER = kz::STATUS_NO_ISSUER, CYCLE = kz::STATUS_CYCLE;
  // clang-format off
  const ChainCase cases[] = {
      // Leaf, intermediate from the extra certificates, anchor from the store.
      {"worked example", {"root"}, {"inter"}, "leaf", MODULE_FLAGS, JUNE_2025, kz::CHAIN_OK, NONE,
       "root",
       {"leaf", "inter"}},
      {"anchor itself", {"root"}, {}, "root", MODULE_FLAGS, JUNE_2025, kz::CHAIN_OK, NONE, "root",
       {}},
      {"store not asked", {"root"}, {}, "root", NO_STORE_FLAGS, JUNE_2025, kz::CHAIN_INVALID,
       kz::STATUS_UNTRUSTED_ROOT, "root", {}},
      {"store not asked, whole chain", {"root"}, {"inter", "root"}, "leaf", NO_STORE_FLAGS,
       JUNE_2025, kz::CHAIN_INVALID, NO_ISSUER, "", {"leaf", "inter"}},
      {"no certificate", {"root"}, {}, "", MODULE_FLAGS, JUNE_2025, kz::CHAIN_INVALID, NO_ISSUER,
       "", {}},
      {"no intermediate", {"root"}, {}, "leaf", MODULE_FLAGS, JUNE_2025, kz::CHAIN_INVALID,
       NO_ISSUER, "",
       {"leaf"}},
      // Issuers outside the store must be CAs; version 1 cannot say so.
      {"intermediate without basic constraints", {"root"}, {"inter-nobc"}, "leaf-nobc",
       MODULE_FLAGS, JUNE_2025, kz::CHAIN_INVALID, NOT_CA, "", {"leaf-nobc"}},
      {"version 1 intermediate", {"root"}, {"inter-v1"}, "leaf-v1", MODULE_FLAGS, JUNE_2025,
       kz::CHAIN_INVALID,
       NOT_CA, "", {"leaf-v1"}},
      {"version 1 certificate under the anchor", {"root"}, {}, "inter-v1", MODULE_FLAGS,
       JUNE_2025, kz::CHAIN_OK, NONE, "root", {"inter-v1"}},
      // Same name as the anchor, other key: the key identifiers keep them apart.
      {"key identifier mismatch", {"root"}, {"inter-twin"}, "leaf-twin", MODULE_FLAGS, JUNE_2025,
       kz::CHAIN_INVALID, NO_ISSUER, "", {"leaf-twin", "inter-twin"}},
      // Without key identifiers, the signature check tells.
      {"wrong anchor key", {"twin"}, {}, "inter-v1", MODULE_FLAGS, JUNE_2025, kz::CHAIN_INVALID,
       kz::STATUS_SIGNATURE, "", {"inter-v1"}},
      // Validity: strict for modules, ignored for timestamp chains.
      {"expired leaf, strict", {"root"}, {"inter"}, "leaf-expired", MODULE_FLAGS, JUNE_2025,
       kz::CHAIN_INVALID,
       kz::STATUS_TIME, "root", {"leaf-expired", "inter"}},
      {"expired leaf, timestamp", {"root"}, {"inter"}, "leaf-expired", TIMESTAMP_FLAGS, JUNE_2025,
       kz::CHAIN_OK, kz::STATUS_TIME, "root", {"leaf-expired", "inter"}},
      {"leaf not yet valid", {"root"}, {"inter"}, "leaf-not-yet", MODULE_FLAGS, JUNE_2025,
       kz::CHAIN_INVALID,
       kz::STATUS_TIME, "root", {"leaf-not-yet", "inter"}},
      {"at the leaf's first second", {"root"}, {"inter"}, "leaf", MODULE_FLAGS, JAN_1_2022,
       kz::CHAIN_INVALID,
       kz::STATUS_TIME, "root", {"leaf", "inter"}},
      {"at the leaf's first second, timestamp", {"root"}, {"inter"}, "leaf", TIMESTAMP_FLAGS,
       JAN_1_2022, kz::CHAIN_OK, kz::STATUS_TIME, "root", {"leaf", "inter"}},
      {"expired anchor, strict", {"old-root"}, {"old-inter"}, "old-leaf", MODULE_FLAGS, JUNE_2025,
       kz::CHAIN_ANCHOR_INVALID, kz::STATUS_TIME, "old-root", {"old-leaf", "old-inter"}},
      {"expired anchor, timestamp", {"old-root"}, {"old-inter"}, "old-leaf", TIMESTAMP_FLAGS,
       JUNE_2025, kz::CHAIN_OK, kz::STATUS_TIME, "old-root", {"old-leaf", "old-inter"}},
      // Issuers must be valid unless 0x20 says otherwise.
      {"expired anchor, issuer time checked", {"old-root"}, {"old-inter"}, "old-leaf",
       MODULE_FLAGS & ~kz::FLAG_ANY_TIME_ISSUER, JUNE_2025, kz::CHAIN_INVALID, NO_ISSUER, "",
        {"old-leaf", "old-inter"}},
      // A cross certificate is preferred to a self-signed root outside the store.
      {"cross certificate", {"root"}, {"inter-b", "root-b", "cross-b"}, "leaf-b", MODULE_FLAGS,
       JUNE_2025, kz::CHAIN_OK, NONE, "root", {"leaf-b", "inter-b", "cross-b"}},
      {"cross certificate listed first", {"root"}, {"cross-b", "inter-b", "root-b"}, "leaf-b",
       MODULE_FLAGS, JUNE_2025, kz::CHAIN_OK, NONE, "root", {"leaf-b", "inter-b", "cross-b"}},
      {"other root in the store", {"root-b"}, {"inter-b", "cross-b"}, "leaf-b", MODULE_FLAGS,
       JUNE_2025, kz::CHAIN_OK, NONE, "root-b", {"leaf-b", "inter-b"}},
      {"self-signed root outside the store", {"root"}, {"inter-b", "root-b"}, "leaf-b",
       MODULE_FLAGS, JUNE_2025, kz::CHAIN_INVALID, NO_ISSUER, "", {"leaf-b", "inter-b"}},
      // Two CAs that issue each other end the walk instead of exhausting memory,
      // whatever form their encodings take.
      {"cycle", {"root"}, {"loop-x", "loop-y"}, "leaf-loop", MODULE_FLAGS, JUNE_2025,
       kz::CHAIN_INVALID,
       CYCLE, "", {"leaf-loop", "loop-x", "loop-y"}},
      {"cycle, indefinite form", {"root"}, {"odd/loop-x-indefinite", "odd/loop-y-indefinite"},
       "leaf-loop", MODULE_FLAGS, JUNE_2025, kz::CHAIN_INVALID, CYCLE, "",
       {"leaf-loop", "odd/loop-x-indefinite", "odd/loop-y-indefinite"}},
      {"cycle, one of the pair indefinite", {"root"}, {"odd/loop-x-indefinite", "loop-y"},
       "leaf-loop", MODULE_FLAGS, JUNE_2025, kz::CHAIN_INVALID, CYCLE, "",
       {"leaf-loop", "odd/loop-x-indefinite", "loop-y"}},
      {"cycle through both forms of each", {"root"},
       {"loop-x", "odd/loop-x-indefinite", "loop-y", "odd/loop-y-indefinite"}, "leaf-loop",
       MODULE_FLAGS, JUNE_2025, kz::CHAIN_INVALID, CYCLE, "",
       {"leaf-loop", "odd/loop-x-indefinite", "odd/loop-y-indefinite"}},
      // A self-signed certificate with the anchor's name and serial number is no anchor.
      {"forged anchor", {"root"}, {"forged"}, "leaf-forged", MODULE_FLAGS, JUNE_2025,
       kz::CHAIN_INVALID,
       NO_ISSUER, "", {"leaf-forged"}},
      {"forged anchor itself", {"root"}, {}, "forged", MODULE_FLAGS, JUNE_2025, kz::CHAIN_INVALID,
       kz::STATUS_SIGNATURE, "", {}},
  };
  // clang-format on
  for (const auto& c : cases) run(c);
}

// A sound chain of CHAIN_MAX_LENGTH certificates is accepted; one more
// certificate below the same anchor ends the walk, whatever else holds.
TEST_F(ChainTest, LengthIsBounded) {
  // If the bound changes, the numbers in the fixture names below no longer sit on either side of
  // it, so the test stops here.
  ASSERT_EQ(kz::CHAIN_MAX_LENGTH, 32);  // the fixtures are made for this bound
  std::vector<std::string> cas;
  // Pads to two digits, as the files are named: 9 gives long/long-09 and 10 gives long/long-10.
  for (int i = 1; i <= 32; ++i)
    cas.push_back((i < 10 ? "long/long-0" : "long/long-") + std::to_string(i));
  struct Case {
    const char* leaf;
    kz::ChainResult result;
    kz::ChainStatus status;
  };
  // The leaf counts towards the length and the anchor does not. With 31 CAs above it leaf-31 makes
  // a chain of 32, just allowed; leaf-32 has 32 CAs above it and would make 33.
  for (const Case& c : {Case{"long/leaf-31", kz::CHAIN_OK, kz::STATUS_NONE},
                        Case{"long/leaf-32", kz::CHAIN_INVALID, kz::STATUS_TOO_LONG}}) {
    SCOPED_TRACE(c.leaf);
    std::vector<unsigned char> root = kz_test::read_fixture("long/long-root.der");
    kz::RootBytes roots[] = {{root.data(), static_cast<kz::i32>(root.size())}};
    kz::CertStore* store = kz::create_store(roots, 1);
    ASSERT_NE(store, nullptr);
    {
      kz::CertificateList bag;
      // Both cases get all 32 CAs, so the longer one fails because of the bound and not for want
      // of an issuer.
      for (const std::string& name : cas) ASSERT_TRUE(bag.append(load_certificate(name)));
      kz::ChainContext context(store);
      ASSERT_TRUE(kz::set_extra_certificates(context, bag));
      EXPECT_EQ(kz::verify_chain(context, MODULE_FLAGS, JUNE_2025, load_certificate(c.leaf)),
                c.result);
      EXPECT_EQ(context.status, c.status);
      ASSERT_TRUE(context.chain);
      // Holds for both cases: the accepted chain is exactly full, and the refused walk stops with
      // 32 collected instead of adding the 33rd.
      EXPECT_EQ(context.chain->count(), kz::CHAIN_MAX_LENGTH);
    }
    kz::destroy_store(store);
  }
}

TEST_F(ChainTest, BuiltInAnchors) {
  // Without arguments the store is filled with the built-in roots rather than with fixtures.
  kz::CertStore* store = kz::create_store();
  ASSERT_NE(store, nullptr);
  SharedRef<kz::CertificateList> roots = store->builtin_roots;
  SharedRef<Certificate> md2_root = roots->at(0);
  SharedRef<Certificate> last_root = roots->at(roots->count() - 1);
  {
    // Root 1 cannot prove itself self-signed (no MD2): the walk asks the store
    // for its issuer, finds root 1 itself, and its signature check fails.
    kz::ChainContext context(store);
    EXPECT_EQ(kz::verify_chain(context, MODULE_FLAGS, JUNE_2025, md2_root), kz::CHAIN_INVALID);
    EXPECT_EQ(context.status, kz::STATUS_SIGNATURE);
    ASSERT_TRUE(context.chain);
    // Just root 1 as the subject; it is not added a second time as its own issuer.
    EXPECT_EQ(context.chain->count(), 1);
  }
  {
    kz::ChainContext context(store);
    EXPECT_EQ(kz::verify_chain(context, MODULE_FLAGS, JUNE_2025, last_root), kz::CHAIN_OK);
    // The same object, not merely an equal certificate, since the subject was taken from the
    // store's own list.
    EXPECT_EQ(context.anchor.get(), last_root.get());
    // Removes the chain and status of the accepted run before the context is used again.
    kz::clear_chain(context);
    // The root accepted a moment ago is refused once the flags leave the store out: trust comes
    // from the store, and a valid self-signature alone is not enough.
    EXPECT_EQ(kz::verify_chain(context, NO_STORE_FLAGS, JUNE_2025, last_root), kz::CHAIN_INVALID);
    EXPECT_EQ(context.status, kz::STATUS_UNTRUSTED_ROOT);
  }
  kz::destroy_store(store);
}

// Takes one context through a successful verification, a clear and a failing verification, to show
// which state is reset and when.
TEST_F(ChainTest, ContextReuse) {
  std::vector<unsigned char> root = kz_test::read_fixture("pki/root.der");
  kz::RootBytes roots[] = {{root.data(), static_cast<kz::i32>(root.size())}};
  kz::CertStore* store = kz::create_store(roots, 1);
  SharedRef<kz::ChainContext> context = kz::make_chain_context(store);
  // A new context already has its list of extra certificates, so callers need not test for it.
  ASSERT_TRUE(context && context->extra);
  EXPECT_EQ(context->time, kz::TIME_NONE);

  kz::CertificateList bag;
  ASSERT_TRUE(bag.append(load_certificate("inter")));
  ASSERT_TRUE(kz::set_extra_certificates(*context, bag));
  SharedRef<Certificate> leaf = load_certificate("leaf");
  // Succeeds first, so that the checks after clear_chain find time, status, chain and anchor
  // changed from their initial values.
  EXPECT_EQ(kz::verify_chain(*context, MODULE_FLAGS, JUNE_2025, leaf), kz::CHAIN_OK);

  kz::clear_chain(*context);
  EXPECT_EQ(context->time, kz::TIME_NONE);
  EXPECT_EQ(context->status, kz::STATUS_NONE);
  EXPECT_FALSE(context->chain);
  // The list object survives and is only emptied, unlike the chain, which is dropped altogether.
  EXPECT_EQ(context->extra->count(), 0);
  EXPECT_TRUE(context->anchor);  // kept until the next call

  // Without its intermediate the same leaf has no issuer.
  EXPECT_EQ(kz::verify_chain(*context, MODULE_FLAGS, JUNE_2025, leaf), kz::CHAIN_INVALID);
  EXPECT_EQ(context->status, kz::STATUS_NO_ISSUER);
  // The anchor that clear_chain left in place must not outlive a failed verification, or a caller
  // could take it for this chain's anchor.
  EXPECT_FALSE(context->anchor);
  // Gives up the context by hand before the store goes; the other tests do the same by ending a
  // block.
  context.release();
  kz::destroy_store(store);
}

// The module flags would consult a store, but there is none. The self-signed root then ends the
// walk as untrusted, the same status as in the row "store not asked".
TEST_F(ChainTest, NoStoreMeansNoAnchor) {
  kz::ChainContext context(nullptr);
  EXPECT_EQ(kz::verify_chain(context, MODULE_FLAGS, JUNE_2025, load_certificate("root")),
            kz::CHAIN_INVALID);
  EXPECT_EQ(context.status, kz::STATUS_UNTRUSTED_ROOT);
}

// Every allocation during a verification may fail: nothing leaks, and a
// failure never turns a refused chain into an accepted one.
TEST_F(ChainTest, SurvivesEveryAllocationFailure) {
  struct Case {
    const char* anchor;
    const char* intermediate;
    const char* subject;
    bool valid;
  };
  // One chain that holds and two that must not: an intermediate that is no CA, and an anchor with
  // the right name but another key than the one that signed inter.
  const Case cases[] = {
      {"root", "inter", "leaf", true},
      {"root", "inter-nobc", "leaf-nobc", false},
      {"twin", "inter", "leaf", false},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> root =
        kz_test::read_fixture(std::string("pki/") + c.anchor + ".der");
    kz::RootBytes roots[] = {{root.data(), static_cast<kz::i32>(root.size())}};
    kz::CertStore* store = kz::create_store(roots, 1);
    for (kz_test::AllocationFailures failing(2000); failing.next();) {
      // Fresh certificates each time: their caches would hide allocations.
      kz::CertificateList bag;
      ASSERT_TRUE(bag.append(load_certificate(c.intermediate)));
      SharedRef<Certificate> subject = load_certificate(c.subject);
      kz::ChainContext context(store);
      // All setup happens outside failing.run, so only the allocations of verify_chain itself are
      // made to fail.
      ASSERT_TRUE(kz::set_extra_certificates(context, bag));
      const kz::ChainResult result =
          failing.run([&] { return kz::verify_chain(context, MODULE_FLAGS, JUNE_2025, subject); });
      // No allocation failed in this round, so the ordinary verdict is due; this also confirms the
      // valid flag of the case.
      if (!failing.hit()) {
        EXPECT_EQ(result == kz::CHAIN_OK, c.valid) << c.subject;
        continue;
      }
      // A failed allocation may surface as CHAIN_NO_MEMORY or as an ordinary refusal. CHAIN_OK is
      // tolerated only for the sound chain, which may get through despite the failure; for the
      // other two it would be an acceptance caused by lack of memory.
      EXPECT_TRUE(result == kz::CHAIN_NO_MEMORY || result == kz::CHAIN_INVALID ||
                  (c.valid && result == kz::CHAIN_OK))
          << c.subject << ", allocation " << failing.nth() << ": " << static_cast<int>(result);
    }
    // Each round's context ended with the loop body, so nothing refers to the store any more.
    kz::destroy_store(store);
  }
}

}  // namespace
}  // namespace kz_test
