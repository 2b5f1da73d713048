// Work items (IoAllocateWorkItem, IoQueueWorkItem, IoFreeWorkItem): queued
// routines run in order on one worker thread, each on that thread's own
// 12 KiB kernel stack, at PASSIVE_LEVEL.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "bridge/kernel_routines.h"
#include "host/image_routines.h"
#include "host/kernel_stack.h"
#include "host/services.h"

namespace sim {
namespace {

using Routine = void(__attribute__((stdcall)) *)(void* device_object, void* context);

// Runs queued routines one at a time on a single worker thread that the first queued item starts.
// One mutex guards the shared state, and one condition variable signals each change that the
// worker or a draining thread may wait for. An item is allocated, queued, taken off the queue, run
// without the lock and freed by its user; resetting stops the worker and deletes what is left.
struct WorkItem {
  void* device_object;
};

struct Queued {
  WorkItem* item;
  Routine routine;
  void* context;
};

struct WorkState {
  std::mutex mu;
  std::condition_variable changed;
  std::set<WorkItem*> items;  // allocated, not freed
  // Holds the same items as the queue, so that a second queueing of an item is found without a
  // search; both change under one lock.
  std::set<WorkItem*> queued_items;
  std::deque<Queued> queue;
  bool running = false;  // a routine is running now
  // Keeps the worker from taking the next entry; a routine already running goes on to its end.
  bool held = false;
  bool stopping = false;
  std::size_t runs = 0;
  std::size_t high_water = 0;
  std::thread worker;
};

// Never destroyed: a worker still joinable at exit must not terminate the process.
WorkState& state() {
  static WorkState* s = new WorkState;
  return *s;
}

// Set by the worker loop on its own thread, so every other thread reads false.
thread_local bool t_worker = false;

// Returns the kernel stack depth the routine used.
std::size_t run_one(const Queued& q) {
  return run_on_kernel_stack([&] { q.routine(q.item->device_object, q.context); });
}

void worker_loop() {
  t_worker = true;
  WorkState& s = state();
  std::unique_lock<std::mutex> lock(s.mu);
  for (;;) {
    s.changed.wait(lock, [&] { return s.stopping || (!s.held && !s.queue.empty()); });
    // With held set as well, stopping leaves the remaining entries unrun; without it the queue is
    // emptied first.
    if (s.stopping && (s.held || s.queue.empty())) return;
    Queued q = s.queue.front();
    s.queue.pop_front();
    // Erased before the routine runs, so that the routine may queue its own item again without a
    // fault report.
    s.queued_items.erase(q.item);
    s.running = true;
    // The routine may itself allocate, queue or free work items, which takes this mutex; holding
    // it here would deadlock.
    lock.unlock();
    const std::size_t used = run_one(q);  // the routine may free its own work item
    lock.lock();
    if (used > s.high_water) s.high_water = used;
    // Cleared in the same locked step as the count goes up, so a thread that wakes from draining
    // sees the finished run counted.
    s.running = false;
    ++s.runs;
    s.changed.notify_all();
  }
}

KZ_SIM_STDCALL void* sim_IoAllocateWorkItem(void* device_object) {
  return on_host_stack([&]() -> void* {
    if (!device_object) return nullptr;
    WorkState& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    auto* item = new WorkItem{device_object};
    s.items.insert(item);
    return item;
  });
}

// The queue type has no effect: all items share one first-in, first-out queue.
KZ_SIM_STDCALL void sim_IoQueueWorkItem(void* work_item, kz::WorkItemRoutine routine,
                                        kz::u32 queue_type, void* context) {
  on_host_stack([&] {
    WorkState& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    auto* item = static_cast<WorkItem*>(work_item);
    // Looks the pointer up by value, so an unknown one is reported without being dereferenced.
    if (!s.items.count(item) || !routine) {
      report_fault("IoQueueWorkItem with an unknown work item or no routine");
      return;
    }
    if (s.queued_items.count(item)) {
      report_fault("IoQueueWorkItem of a work item that is already queued");
      return;
    }
    (void)queue_type;
    s.queue.push_back({item, reinterpret_cast<Routine>(routine), context});
    s.queued_items.insert(item);
    // A thread that was never started or was moved out by a reset is not joinable, so this starts
    // the worker on first use and again after a reset. The new thread waits for the mutex held
    // here.
    if (!s.worker.joinable()) s.worker = std::thread(worker_loop);
    s.changed.notify_all();
  });
}

KZ_SIM_STDCALL void sim_IoFreeWorkItem(void* work_item) {
  on_host_stack([&] {
    WorkState& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    auto* item = static_cast<WorkItem*>(work_item);
    if (!s.items.erase(item)) {
      report_fault("IoFreeWorkItem of an unknown work item");
      return;
    }
    if (s.queued_items.count(item)) report_fault("IoFreeWorkItem of a work item still queued");
    delete item;
  });
}

}  // namespace

std::vector<RoutineEntry> work_item_entries() {
  return {
      {"IoAllocateWorkItem", reinterpret_cast<HostWord>(&sim_IoAllocateWorkItem)},
      {"IoQueueWorkItem", reinterpret_cast<HostWord>(&sim_IoQueueWorkItem)},
      {"IoFreeWorkItem", reinterpret_cast<HostWord>(&sim_IoFreeWorkItem)},
  };
}

// Blocks while entries are held back, until another thread releases them. Must not be called from
// a work item routine: running stays true until that routine returns, so the wait would never end.
void drain_work_items() {
  WorkState& s = state();
  std::unique_lock<std::mutex> lock(s.mu);
  s.changed.wait(lock, [&] { return s.queue.empty() && !s.running; });
}

void hold_work_items(bool hold) {
  WorkState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.held = hold;
  // Wakes the worker after a release; it sleeps while held even when entries are waiting.
  s.changed.notify_all();
}

// Counts the routine now running too, unlike the queue length alone.
std::size_t pending_work_items() {
  std::lock_guard<std::mutex> g(state().mu);
  return state().queue.size() + (state().running ? 1 : 0);
}

std::size_t queued_work_items() {
  std::lock_guard<std::mutex> g(state().mu);
  return state().queue.size();
}

bool on_worker_thread() { return t_worker; }

std::size_t work_item_stack_high_water() {
  std::lock_guard<std::mutex> g(state().mu);
  return state().high_water;
}

void report_work_in_image(const void* base, std::size_t size, const char* what) {
  WorkState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  const auto lo = reinterpret_cast<std::uintptr_t>(base);
  for (const Queued& q : s.queue) {
    // One unsigned comparison checks both ends: with base 0x1000 and size 0x200, 0x11FF gives
    // 0x1FF and is inside, while 0x0FFF wraps to a huge value and is outside.
    if (reinterpret_cast<std::uintptr_t>(q.routine) - lo < size) {
      report_fault(std::string(what) + " while a work item routine inside it is still queued");
      return;
    }
  }
}

std::size_t work_items_run() {
  std::lock_guard<std::mutex> g(state().mu);
  return state().runs;
}

// Routines still queued are dropped, not run: their code may be gone.
void reset_work_items() {
  WorkState& s = state();
  std::thread worker;
  {
    std::lock_guard<std::mutex> g(s.mu);
    // Set together with stopping, so that the worker leaves at its next check instead of working
    // through the queue.
    s.held = true;
    s.stopping = true;
    s.changed.notify_all();
    // Moved out so that the join happens without the lock, which the worker needs to finish its
    // current routine's bookkeeping and see the stop.
    worker = std::move(s.worker);
  }
  if (worker.joinable()) worker.join();
  std::lock_guard<std::mutex> g(s.mu);
  // Only after the join, since a routine still running could be using its item.
  for (WorkItem* item : s.items) delete item;
  s.items.clear();
  s.queued_items.clear();
  s.queue.clear();
  s.running = false;
  s.held = false;
  // Must be cleared, or the next worker would leave as soon as its queue ran empty.
  s.stopping = false;
  s.runs = 0;
  s.high_water = 0;
}

std::vector<std::string> work_item_leaks() {
  WorkState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  std::vector<std::string> out;
  // An item that is both queued and not freed shows up twice: in this total and in a line of its
  // own below.
  if (!s.queue.empty())
    out.push_back("leak: " + std::to_string(s.queue.size()) + " work item(s) still queued");
  for (std::size_t i = 0; i < s.items.size(); ++i) out.push_back("leak: work item not freed");
  return out;
}

}  // namespace sim
