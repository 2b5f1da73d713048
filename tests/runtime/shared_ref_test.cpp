/*
 * Checks a counted reference by comparing use_count, the live-object counters kept by constructors
 * and destructors, and the simulator's number of live blocks. Objects are either built together
 * with their count by make_shared, or made first and handed to share_owned, which adds a separate
 * block for the count. The fixture's teardown reports anything left over.
 */
#include <atomic>
#include <thread>
#include <vector>

#include "runtime/shared_ref.h"
#include "tests/support/host_test.h"

namespace kz_test {
namespace {

using kz::SharedRef;

class SharedRefTest : public kz_test::HostTest {};

struct Base {
  explicit Base(int* alive) : alive(alive) { ++*alive; }
  virtual ~Base() { --*alive; }
  int* alive;
};

struct Derived : Base {
  explicit Derived(int* alive, int* derived_alive) : Base(alive), derived_alive(derived_alive) {
    ++*derived_alive;
  }
  ~Derived() override { --*derived_alive; }
  int* derived_alive;
};

// Holds the only reference to another node: assigning from inside it must not
// read the old object after releasing it.
struct Link {
  int value = 0;
  SharedRef<Link> next;
};

TEST_F(SharedRefTest, CountsFollowCopiesAndTheLastReleaseDestroysOnce) {
  int alive = 0;
  {
    SharedRef<Base> a = kz::make_shared<Base>(&alive);
    ASSERT_TRUE(a);
    EXPECT_EQ(a.use_count(), 1);
    EXPECT_EQ(sim::memory_stats().live_blocks, 1u) << "object and count in one allocation";
    SharedRef<Base> b = a;
    SharedRef<Base> c;
    c = b;
    EXPECT_EQ(a.use_count(), 3);
    EXPECT_EQ(b.get(), a.get());
    SharedRef<Base>& same = c;
    c = same;  // self-assignment changes nothing
    EXPECT_EQ(a.use_count(), 3);
    b.release();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(a.use_count(), 2);
    // The cast does what std::move does. Moving hands over c's reference, so the count stays at 2,
    // now held by a and moved.
    SharedRef<Base> moved = static_cast<SharedRef<Base>&&>(c);
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(a.use_count(), 2);
    a.release();
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(sim::memory_stats().live_blocks, 0u);
}

TEST_F(SharedRefTest, AssigningFromInsideTheReleasedObjectIsSafe) {
  SharedRef<Link> head = kz::make_shared<Link>();
  ASSERT_TRUE(head);
  head->value = 1;
  head->next = kz::make_shared<Link>();
  ASSERT_TRUE(head->next);
  head->next->value = 2;
  // head->next lives in the object only head keeps alive.
  head = head->next;
  ASSERT_TRUE(head);
  EXPECT_EQ(head->value, 2);
  // The first node is gone and its reference with it, leaving head as the sole owner of the
  // second.
  EXPECT_EQ(head.use_count(), 1);
  EXPECT_EQ(sim::memory_stats().live_blocks, 1u);
}

TEST_F(SharedRefTest, DerivedConvertsToBaseAndOwningBlockDeletesThroughVirtualDestructor) {
  int alive = 0, derived_alive = 0;
  {
    SharedRef<Derived> inline_derived = kz::make_shared<Derived>(&alive, &derived_alive);
    SharedRef<Base> as_base = inline_derived;
    EXPECT_EQ(as_base.use_count(), 2);

    SharedRef<Base> owned = kz::share_owned<Base>(kz::host_new<Derived>(&alive, &derived_alive));
    ASSERT_TRUE(owned);
    EXPECT_EQ(alive, 2);
    // One block for the make_shared object and its count, plus two for the owned object and its
    // separate count.
    EXPECT_EQ(sim::memory_stats().live_blocks, 3u);
  }
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(derived_alive, 0) << "the derived destructor must run";
}

TEST_F(SharedRefTest, RefusedAllocationsGiveEmptyReferencesWithoutLeaks) {
  int alive = 0;
  sim::fail_allocation(1);
  EXPECT_TRUE(kz::make_shared<Base>(&alive).empty());
  EXPECT_EQ(alive, 0);

  Base* loose = kz::host_new<Base>(&alive);
  ASSERT_NE(loose, nullptr);
  // The object already exists, so the refused allocation is the one for the count.
  sim::fail_allocation(1);
  // share_owned takes ownership even when it fails, so loose must not be used or deleted
  // afterwards.
  EXPECT_TRUE(kz::share_owned(loose).empty());
  EXPECT_EQ(alive, 0) << "the handed-over object is deleted when it cannot be shared";
  EXPECT_TRUE(kz::share_owned<Base>(nullptr).empty());
}

TEST_F(SharedRefTest, CountsStayExactUnderConcurrentCopies) {
  int alive = 0;
  SharedRef<Base> shared = kz::make_shared<Base>(&alive);
  ASSERT_TRUE(shared);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Threads wait here so that their copies overlap in time.
      while (!go.load()) {
      }
      for (int i = 0; i < 20000; ++i) {
        // Each pass adds two references and drops both. Over four threads that is 160000
        // increments, and a lost update could leave the final count different from 1.
        SharedRef<Base> copy = shared;
        SharedRef<Base> other;
        other = copy;
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared.use_count(), 1);
  shared.release();
  EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace kz_test
