// Share modes of open files and folders, and another program's writes,
// deletes and renames that they refuse.

#include "host/file_sharing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "host/services.h"

namespace sim {
namespace {

struct OpenRecord {
  FileIdentity id;
  std::uint32_t uses;
  std::uint32_t share;
};

struct SharingState {
  std::mutex mu;
  bool enforced = true;
  std::map<std::uint64_t, OpenRecord> opens;
  std::uint64_t next_token = 0;
};

SharingState& state() {
  static SharingState s;
  return s;
}

// The I/O manager's rule: the new open's uses must be shared by every open on
// record, and the new open must share every use they make.
bool conflicts(const SharingState& s, const FileIdentity& id, std::uint32_t uses,
               std::uint32_t share) {
  if (!s.enforced) return false;
  for (const auto& [token, open] : s.opens) {
    if (!(open.id == id)) continue;
    if ((uses & ~open.share) != 0 || (open.uses & ~share) != 0) return true;
  }
  return false;
}

bool allowed(const std::string& host_path, bool follow, std::uint32_t uses) {
  FileIdentity id;
  if (!identify(host_path, follow, id)) return true;  // nothing there: nothing to conflict with
  std::lock_guard<std::mutex> g(state().mu);
  return !conflicts(state(), id, uses, kShareAll);
}

bool exists(const std::string& host_path) {
  struct stat st;
  return lstat(host_path.c_str(), &st) == 0;
}

}  // namespace

bool identify(const std::string& host_path, bool follow, FileIdentity& id) {
  struct stat st;
  if ((follow ? stat(host_path.c_str(), &st) : lstat(host_path.c_str(), &st)) != 0) return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

bool identify(int fd, FileIdentity& id) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

bool record_open(const FileIdentity& id, std::uint32_t uses, std::uint32_t share,
                 std::uint64_t& token) {
  token = 0;
  if (uses == 0) return true;
  SharingState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (conflicts(s, id, uses, share)) return false;
  token = ++s.next_token;
  s.opens[token] = OpenRecord{id, uses, share};
  return true;
}

void forget_open(std::uint64_t token) {
  if (token == 0) return;
  std::lock_guard<std::mutex> g(state().mu);
  state().opens.erase(token);
}

bool open_allowed(const FileIdentity& id, std::uint32_t uses, std::uint32_t share) {
  std::lock_guard<std::mutex> g(state().mu);
  return !conflicts(state(), id, uses, share);
}

void reset_sharing() {
  std::lock_guard<std::mutex> g(state().mu);
  state().opens.clear();
  state().enforced = true;
}

void set_sharing_enforced(bool on) {
  std::lock_guard<std::mutex> g(state().mu);
  state().enforced = on;
}

bool write_file_as_other(const std::string& host_path, const std::string& bytes) {
  if (image_in_use(host_path) || !allowed(host_path, true, kUseWrite)) return false;
  const int fd = open(host_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool whole = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return whole;
}

bool rename_as_other(const std::string& from, const std::string& to) {
  if (image_in_use(to)) return false;
  if (!allowed(from, false, kUseDelete)) return false;
  if (exists(to) && !allowed(to, false, kUseDelete)) return false;
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool remove_as_other(const std::string& host_path) {
  if (image_in_use(host_path) || !allowed(host_path, false, kUseDelete)) return false;
  return std::remove(host_path.c_str()) == 0;
}

}  // namespace sim
