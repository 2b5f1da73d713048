#pragma once
// Runs one fuzz input against a fresh simulator host and aborts when the run
// leaves any host block allocated (a leak on some path).

#include <cstdlib>

#include "host/simulator.h"

namespace kz_fuzz {

template <class Run>
int run_on_simulator(Run&& run) {
  sim::reset();
  kz::set_active_host(sim::sim_service);
  run();
  if (sim::memory_stats().live_blocks != 0) abort();
  kz::set_active_host(nullptr);
  return 0;
}

}  // namespace kz_fuzz
