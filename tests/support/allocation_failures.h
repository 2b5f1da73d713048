#pragma once
// Fails each allocation of an operation in turn: the operation must then
// report failure (never crash or leak, which the host fixture checks), and
// succeed once no allocation fails.

#include <gtest/gtest.h>

#include <cstddef>

#include "host/simulator.h"

namespace kz_test {

// One run of an operation per allocation it makes, the nth allocation of the
// nth run failing, and a last run in which none fails:
//
//   for (AllocationFailures failing; failing.next();) {
//     ...set up (allocations here do not count)...
//     const bool done = failing.run([&] { return operation(); });
//     ...check (failing.hit(): whether the nth allocation was reached)...
//   }
//
// Each turn of the loop must call run() once. An operation that still
// reaches its nth allocation at the `limit`-th run fails the test.
class AllocationFailures {
 public:
  explicit AllocationFailures(std::size_t limit = 10000) : limit_(limit) {}
  AllocationFailures(const AllocationFailures&) = delete;
  AllocationFailures& operator=(const AllocationFailures&) = delete;

  // Whether another run is due: false once a run reached no failing allocation.
  bool next() {
    if (nth_ > 0) {
      if (!ran_) {
        ADD_FAILURE() << "no run with allocation " << nth_ << " failing";
        return false;
      }
      if (!hit_) return false;
      if (nth_ >= limit_) {
        ADD_FAILURE() << "the operation makes " << limit_ << " allocations or more";
        return false;
      }
    }
    ++nth_;
    ran_ = hit_ = false;
    return true;
  }

  // Runs `operation` with its nth allocation failing; answers what it answers.
  template <class Operation>
  decltype(auto) run(Operation&& operation) {
    failing_ = sim::allocation_attempts() + nth_;
    sim::fail_allocation(nth_);
    const Disarm disarm{*this};
    return operation();
  }

  // Which allocation of the run fails (1 = its first).
  std::size_t nth() const { return nth_; }
  // Whether the last run reached that allocation, so that it failed.
  bool hit() const { return hit_; }
  // That allocation counted as sim::allocation_attempts() counts.
  std::size_t failing_allocation() const { return failing_; }
  // Runs so far in which an allocation failed.
  std::size_t failures() const { return failures_; }

 private:
  // Notes whether the failure was reached and disarms it, as the operation returns.
  struct Disarm {
    AllocationFailures& sweep;
    ~Disarm() {
      sweep.hit_ = sim::allocation_attempts() >= sweep.failing_;
      sim::fail_allocation(0);
      sweep.ran_ = true;
      sweep.failures_ += sweep.hit_;
    }
  };

  std::size_t limit_;
  std::size_t nth_ = 0;
  std::size_t failing_ = 0;
  std::size_t failures_ = 0;
  bool ran_ = false;
  bool hit_ = false;
};

// Runs `attempt` (which answers whether it completed) with its 1st, 2nd, ...
// allocation failing, until a run makes no allocation that fails: it must
// complete exactly when no allocation failed.
template <class Attempt>
void expect_allocation_failures_handled(Attempt&& attempt, std::size_t limit = 10000) {
  for (AllocationFailures failing(limit); failing.next();) {
    const bool completed = failing.run(attempt);
    EXPECT_NE(completed, failing.hit()) << "allocation " << failing.nth();
  }
}

}  // namespace kz_test
