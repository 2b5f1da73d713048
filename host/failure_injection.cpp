// Systematic failure injection: allocations, or the calls of one service.

#include "host/failure_injection.h"

#include <algorithm>

#include "host/kernel_routines.h"
#include "host/services.h"

namespace sim {
namespace {

// Handles, images, work items and saved processor states left behind, one
// line each.
std::vector<std::string> other_leaks() {
  std::vector<std::string> lines = open_handle_report();
  for (auto& line : image_routine_leaks()) lines.push_back(line);
  for (auto& line : kernel_routine_leaks()) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Runs the scenario once and returns what it left behind, each line prefixed.
std::vector<std::string> run_once(const std::function<void()>& scenario,
                                  const std::string& prefix) {
  const std::size_t mark = allocation_attempts();
  const std::vector<std::string> others_before = other_leaks();
  const std::size_t locks_before = live_locks();
  const std::size_t lock_errors_before = lock_errors().size();
  const std::size_t faults_before = faults().size();
  scenario();
  std::vector<std::string> problems;
  for (auto& line : leaks_since(mark)) problems.push_back(prefix + line);
  const std::vector<std::string> others_after = other_leaks();
  std::vector<std::string> new_others;
  std::set_difference(others_after.begin(), others_after.end(), others_before.begin(),
                      others_before.end(), std::back_inserter(new_others));
  for (auto& line : new_others) problems.push_back(prefix + line);
  if (live_locks() > locks_before) problems.push_back(prefix + "a lock was left alive");
  auto errors = lock_errors();
  for (std::size_t i = lock_errors_before; i < errors.size(); ++i)
    problems.push_back(prefix + errors[i]);
  auto host_faults = faults();
  for (std::size_t i = faults_before; i < host_faults.size(); ++i)
    problems.push_back(prefix + host_faults[i]);
  return problems;
}

// The clean run counts with `count`; run n arms failure n with `arm`.
InjectionReport sweep(const std::function<void()>& scenario,
                      const std::function<std::size_t()>& count,
                      const std::function<void(std::size_t)>& arm, const std::string& what) {
  InjectionReport report;
  const std::size_t before = count();
  report.problems = run_once(scenario, "clean run: ");
  report.allocations = count() - before;
  for (std::size_t n = 1; n <= report.allocations; ++n) {
    arm(n);
    auto problems = run_once(scenario, what + " #" + std::to_string(n) + " failing: ");
    arm(0);
    report.problems.insert(report.problems.end(), problems.begin(), problems.end());
  }
  return report;
}

}  // namespace

InjectionReport inject_each_allocation_failure(const std::function<void()>& scenario) {
  return sweep(scenario, allocation_attempts, fail_allocation, "allocation");
}

InjectionReport inject_each_call_failure(kz::u32 code, ResultCode result,
                                         const std::function<void()>& scenario) {
  return sweep(
      scenario, [code] { return count_calls(code); },
      [code, result](std::size_t n) { fail_call(code, n, result); },
      "service " + std::to_string(code) + " call");
}

InjectionReport inject_each_kernel_file_failure(std::int32_t status,
                                                const std::function<void()>& scenario) {
  return sweep(
      scenario, kernel_file_routine_calls,
      [status](std::size_t n) { fail_kernel_file_routine(n, status); }, "kernel file routine call");
}

}  // namespace sim
