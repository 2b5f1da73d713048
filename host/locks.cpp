// Host locks (services 2110 to 2113), with misuse reported as faults.

#include <map>
#include <mutex>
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
};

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

ResultCode svc_lock_acquire(const Args& a) {
  LockState& s = state();
  Lock* l = find(s, a.word(0), "acquire");
  if (!l) return kz::RESULT_BAD_ARGUMENT;
  l->mu.lock();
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
