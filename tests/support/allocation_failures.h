#pragma once
// Fails each allocation of an operation in turn: the operation must then
// report failure (never crash or leak, which the host fixture checks), and
// succeed once no allocation fails.

#include <gtest/gtest.h>

#include <cstddef>

#include "host/simulator.h"

namespace kz_test {

// Runs `attempt` (which answers whether it completed) with its 1st, 2nd, ...
// allocation failing, until a run makes no allocation that fails.
template <class Attempt>
void expect_allocation_failures_handled(Attempt&& attempt, std::size_t limit = 10000) {
  for (std::size_t nth = 1; nth <= limit; ++nth) {
    const std::size_t before = sim::allocation_attempts();
    sim::fail_allocation(nth);
    const bool completed = attempt();
    const bool failure_hit = sim::allocation_attempts() - before >= nth;
    sim::fail_allocation(0);
    EXPECT_NE(completed, failure_hit) << "allocation " << nth;
    if (!failure_hit) return;
  }
  ADD_FAILURE() << "more than " << limit << " allocations";
}

}  // namespace kz_test
