// Tracked host memory (services 100, 101, 102).

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "host/kernel_routines.h"
#include "host/services.h"

namespace sim {
namespace {

struct Block {
  std::size_t size;
  std::size_t serial;
  void* mapping;  // guard-page mode: the whole mapping
  std::size_t mapping_len;
};

struct MemoryState {
  std::mutex mu;
  std::map<void*, Block> blocks;
  std::size_t attempts = 0;
  std::size_t successes = 0;
  std::size_t fail_at = 0;  // absolute attempt number that fails, 0 none
  std::size_t live_bytes = 0;
  std::size_t peak_bytes = 0;  // the most live bytes since reset or reset_peak
  bool guard_pages = false;
  // Guard-page mode: freed mappings stay inaccessible for a while, so a use
  // after free faults.
  std::deque<std::pair<void*, std::size_t>> quarantine;
};

constexpr std::size_t kQuarantineLength = 256;

MemoryState& state() {
  static MemoryState s;
  return s;
}

std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// Puts the block's end against an inaccessible page.
void* guarded_alloc(std::size_t size, Block& b) {
  std::size_t ps = page_size();
  std::size_t data_pages = (size + ps - 1) / ps;
  std::size_t len = (data_pages + 1) * ps;
  void* m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  mprotect(static_cast<char*>(m) + data_pages * ps, ps, PROT_NONE);
  b.mapping = m;
  b.mapping_len = len;
  return static_cast<char*>(m) + data_pages * ps - size;
}

// Freed memory is overwritten (or made inaccessible) so stale reads show.
void release(MemoryState& s, void* p, const Block& b) {
  if (!b.mapping) {
    std::memset(p, kFreedMemoryFill, b.size);
    std::free(p);
    return;
  }
  mprotect(b.mapping, b.mapping_len, PROT_NONE);
  s.quarantine.emplace_back(b.mapping, b.mapping_len);
  if (s.quarantine.size() > kQuarantineLength) {
    munmap(s.quarantine.front().first, s.quarantine.front().second);
    s.quarantine.pop_front();
  }
}

// Fresh host memory is not cleared; fill it with a pattern so that code
// relying on zeroed memory fails visibly.
void* allocate_locked(MemoryState& s, std::size_t size) {
  ++s.attempts;
  if (s.fail_at != 0 && s.attempts == s.fail_at) return nullptr;
  Block b{size, s.attempts, nullptr, 0};
  void* p = s.guard_pages ? guarded_alloc(size, b) : std::malloc(size ? size : 1);
  if (!p) return nullptr;
  std::memset(p, kFreshMemoryFill, size);
  s.blocks[p] = b;
  ++s.successes;
  s.live_bytes += size;
  if (s.live_bytes > s.peak_bytes) s.peak_bytes = s.live_bytes;
  return p;
}

}  // namespace

ResultCode svc_alloc(const Args& a) {
  auto* out = a.ptr<void*>(1);
  if (!out) return kz::RESULT_BAD_ARGUMENT;
  MemoryState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  void* p = allocate_locked(s, a.word(0));
  if (!p) return kz::RESULT_NO_MEMORY;
  *out = p;
  return kz::RESULT_OK;
}

ResultCode svc_free(const Args& a) {
  void* p = a.ptr<void>(0);
  if (!p) return kz::RESULT_OK;
  MemoryState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  auto it = s.blocks.find(p);
  if (it == s.blocks.end()) {
    report_fault("free of an address the host never handed out");
    return kz::RESULT_BAD_ARGUMENT;
  }
  s.live_bytes -= it->second.size;
  release(s, p, it->second);
  s.blocks.erase(it);
  return kz::RESULT_OK;
}

ResultCode svc_realloc(const Args& a) {
  void* old = a.ptr<void>(0);
  std::size_t size = a.word(1);
  auto* out = a.ptr<void*>(2);
  if (!out) return kz::RESULT_BAD_ARGUMENT;
  MemoryState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  std::size_t old_size = 0;
  if (old) {
    auto it = s.blocks.find(old);
    if (it == s.blocks.end()) {
      report_fault("realloc of an address the host never handed out");
      return kz::RESULT_BAD_ARGUMENT;
    }
    old_size = it->second.size;
  }
  void* p = allocate_locked(s, size);
  if (!p) return kz::RESULT_NO_MEMORY;
  if (old) {
    std::memcpy(p, old, old_size < size ? old_size : size);
    s.live_bytes -= old_size;
    release(s, old, s.blocks[old]);
    s.blocks.erase(old);
  }
  *out = p;
  return kz::RESULT_OK;
}

void reset_memory() {
  MemoryState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  for (auto& [p, b] : s.blocks) release(s, p, b);
  s.blocks.clear();
  for (auto& [m, len] : s.quarantine) munmap(m, len);
  s.quarantine.clear();
  s.attempts = s.successes = s.fail_at = 0;
  s.live_bytes = s.peak_bytes = 0;
  s.guard_pages = false;
}

MemoryStats memory_stats() {
  MemoryState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  MemoryStats st;
  st.live_blocks = s.blocks.size();
  for (auto& [p, b] : s.blocks) st.live_bytes += b.size;
  st.allocations = s.successes;
  st.peak_bytes = s.peak_bytes;
  return st;
}

void reset_peak_memory() {
  MemoryState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.peak_bytes = s.live_bytes;
}

std::vector<std::string> leaks_since(std::size_t attempt_mark) {
  MemoryState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  std::vector<std::string> out;
  for (auto& [p, b] : s.blocks) {
    if (b.serial <= attempt_mark) continue;
    out.push_back("leak: " + std::to_string(b.size) + " bytes, allocation #" +
                  std::to_string(b.serial));
  }
  return out;
}

std::vector<std::string> leak_report() {
  std::vector<std::string> out = leaks_since(0);
  for (auto& line : open_handle_report()) out.push_back(line);
  for (auto& line : image_routine_leaks()) out.push_back(line);
  for (auto& line : kernel_routine_leaks()) out.push_back(line);
  return out;
}

void fail_allocation(std::size_t nth) {
  MemoryState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.fail_at = nth == 0 ? 0 : s.attempts + nth;
}

std::size_t allocation_attempts() {
  MemoryState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return s.attempts;
}

void set_guard_pages(bool on) {
  MemoryState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.guard_pages = on;
}

}  // namespace sim
