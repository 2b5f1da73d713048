// Host locks (services 2110 to 2113), with misuse reported as faults. As the
// kernel's verifier does, a thread that acquires a lock it already holds, or
// two locks in the reverse of an order seen before, is reported: with spin
// locks either one is a deadlock waiting to happen.

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "host/services.h"

namespace sim {
namespace {

struct Lock {
  std::recursive_mutex mu;
  int depth = 0;
  std::thread::id owner;
};

struct LockState {
  std::mutex mu;
  std::map<HostWord, Lock*> locks;
  HostWord next = 0x1000;
  std::vector<std::string> errors;
  std::set<std::pair<HostWord, HostWord>> order;  // (held, then acquired)
};

thread_local std::vector<HostWord> t_held;  // locks this thread holds, oldest first

LockState& state() {
  static LockState s;
  return s;
}

Lock* find(LockState& s, HostWord h, const char* op) {
  std::lock_guard<std::mutex> g(s.mu);
  auto it = s.locks.find(h);
  if (it == s.locks.end()) {
    s.errors.push_back(std::string(op) + " of an unknown lock");
    return nullptr;
  }
  return it->second;
}

}  // namespace

ResultCode svc_lock_create(const Args& a) {
  auto* out = a.ptr<HostWord>(0);
  if (!out) return kz::RESULT_BAD_ARGUMENT;
  LockState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  HostWord h = s.next += 0x10;
  s.locks[h] = new Lock;
  *out = h;
  return kz::RESULT_OK;
}

namespace {

// Records the order of nested acquisitions; reports recursion and inversions.
void check_order(LockState& s, HostWord h) {
  std::lock_guard<std::mutex> g(s.mu);
  for (HostWord held : t_held) {
    if (held == h) {
      s.errors.push_back("acquire of a lock this thread already holds");
      continue;
    }
    if (s.order.count({h, held}))
      s.errors.push_back("locks acquired in the reverse of an earlier order");
    s.order.insert({held, h});
  }
}

}  // namespace

ResultCode svc_lock_acquire(const Args& a) {
  LockState& s = state();
  Lock* l = find(s, a.word(0), "acquire");
  if (!l) return kz::RESULT_BAD_ARGUMENT;
  check_order(s, a.word(0));
  l->mu.lock();
  t_held.push_back(a.word(0));
  l->owner = std::this_thread::get_id();
  ++l->depth;
  return kz::RESULT_OK;
}

ResultCode svc_lock_release(const Args& a) {
  LockState& s = state();
  Lock* l = find(s, a.word(0), "release");
  if (!l) return kz::RESULT_BAD_ARGUMENT;
  if (l->depth == 0 || l->owner != std::this_thread::get_id()) {
    std::lock_guard<std::mutex> g(s.mu);
    s.errors.push_back("release of a lock this thread does not hold");
    return kz::RESULT_BAD_ARGUMENT;
  }
  --l->depth;
  auto it = std::find(t_held.rbegin(), t_held.rend(), a.word(0));
  if (it != t_held.rend()) t_held.erase(std::next(it).base());
  l->mu.unlock();
  return kz::RESULT_OK;
}

ResultCode svc_lock_destroy(const Args& a) {
  LockState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  auto it = s.locks.find(a.word(0));
  if (it == s.locks.end()) {
    s.errors.push_back("destroy of an unknown lock");
    return kz::RESULT_BAD_ARGUMENT;
  }
  if (it->second->depth != 0) {
    s.errors.push_back("destroy of a lock that is held");
    return kz::RESULT_BAD_ARGUMENT;
  }
  delete it->second;
  s.locks.erase(it);
  for (auto o = s.order.begin(); o != s.order.end();)  // a later lock may reuse the handle
    o = (o->first == a.word(0) || o->second == a.word(0)) ? s.order.erase(o) : std::next(o);
  return kz::RESULT_OK;
}

void reset_locks() {
  LockState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  for (auto& [h, l] : s.locks) {
    if (l->depth == 0) delete l;  // a held one is abandoned, not destroyed under its owner
  }
  s.locks.clear();
  s.errors.clear();
  s.order.clear();
  t_held.clear();
}

std::vector<std::string> lock_errors() {
  LockState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return s.errors;
}

std::size_t live_locks() {
  LockState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return s.locks.size();
}

}  // namespace sim
