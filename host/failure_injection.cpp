// Systematic allocation-failure injection.

#include "host/failure_injection.h"

#include "host/services.h"

namespace sim {
namespace {

// Runs the scenario once and returns what it left behind, each line prefixed.
std::vector<std::string> run_once(const std::function<void()>& scenario, const std::string& prefix) {
  const std::size_t mark = allocation_attempts();
  const std::size_t locks_before = live_locks();
  const std::size_t lock_errors_before = lock_errors().size();
  const std::size_t faults_before = faults().size();
  scenario();
  std::vector<std::string> problems;
  for (auto& line : leaks_since(mark)) problems.push_back(prefix + line);
  if (live_locks() > locks_before) problems.push_back(prefix + "a lock was left alive");
  auto errors = lock_errors();
  for (std::size_t i = lock_errors_before; i < errors.size(); ++i) problems.push_back(prefix + errors[i]);
  auto host_faults = faults();
  for (std::size_t i = faults_before; i < host_faults.size(); ++i) problems.push_back(prefix + host_faults[i]);
  return problems;
}

}  // namespace

InjectionReport inject_each_allocation_failure(const std::function<void()>& scenario) {
  InjectionReport report;
  const std::size_t before = allocation_attempts();
  report.problems = run_once(scenario, "clean run: ");
  report.allocations = allocation_attempts() - before;
  for (std::size_t n = 1; n <= report.allocations; ++n) {
    fail_allocation(n);
    auto problems = run_once(scenario, "allocation #" + std::to_string(n) + " failing: ");
    fail_allocation(0);
    report.problems.insert(report.problems.end(), problems.begin(), problems.end());
  }
  return report;
}

}  // namespace sim
