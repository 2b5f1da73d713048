// File services (3 to 8) and directory listing (10 to 12) under the root folder.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>

#include "host/file_sharing.h"
#include "host/services.h"

namespace sim {
namespace {

using kz::ACCESS_MAP;
using kz::ACCESS_PROBE;
using kz::ACCESS_READ;
using kz::ACCESS_VERIFY;
using kz::ACCESS_WRITE;
using kz::DISPOSITION_CREATE;
using kz::DISPOSITION_EXISTING;

struct OpenFile {
  int fd;
  std::string path;
  std::uint64_t share_token;  // its entry in the share-mode records
};

struct Listing {
  std::string pattern;
  std::vector<std::u16string> names;
  std::size_t next = 0;
  std::u16string current;  // the name handed out last; valid until the next call
};

struct FileState {
  std::mutex mu;
  std::string root = ".";
  bool reversed = false;
  std::map<HostWord, OpenFile> files;
  std::map<HostWord, Listing> listings;
  HostWord next_handle = 0x400;
  bool (*image_in_use)(const std::string&) = nullptr;
  std::uint32_t share = kShareRead;  // what the host's handles share
};

FileState& state() {
  static FileState s;
  return s;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Glob with '*' and '?', case-insensitive as the host's file system is.
bool matches(const char16_t* pat, const char16_t* name) {
  auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; };
  if (*pat == 0) return *name == 0;
  if (*pat == u'*') return matches(pat + 1, name) || (*name && matches(pat, name + 1));
  if (*name == 0) return false;
  if (*pat != u'?' && fold(*pat) != fold(*name)) return false;
  return matches(pat + 1, name + 1);
}

HostWord new_handle(FileState& s) { return s.next_handle += 4; }

bool writes(HostWord access) { return (access & ACCESS_WRITE) && access != ACCESS_VERIFY; }

// A file opened for "create" is cut to nothing once its open is granted.
int open_flags(HostWord access, HostWord disposition) {
  int flags = writes(access) || disposition == DISPOSITION_CREATE ? O_RDWR : O_RDONLY;
  if (disposition == DISPOSITION_CREATE) flags |= O_CREAT;
  return flags | O_CLOEXEC;
}

// A probe only asks whether the file is there: it neither reads nor writes.
std::uint32_t uses_of(HostWord access) {
  if (access == ACCESS_PROBE) return 0;
  return writes(access) ? (kUseRead | kUseWrite) : kUseRead;
}

OpenFile* find_file(FileState& s, HostWord h, const char* op) {
  auto it = s.files.find(h);
  if (it == s.files.end()) {
    report_fault(std::string(op) + " of an unknown file handle");
    return nullptr;
  }
  return &it->second;
}

}  // namespace

void set_root(const std::string& folder) {
  FileState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.root = folder;
}

const std::string& root() { return state().root; }

void set_listing_reversed(bool reversed) {
  FileState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.reversed = reversed;
}

void set_image_in_use_check(bool (*in_use)(const std::string&)) {
  FileState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.image_in_use = in_use;
}

bool image_in_use(const std::string& host_path) {
  bool (*in_use)(const std::string&);
  {
    FileState& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    in_use = s.image_in_use;
  }
  return in_use && in_use(host_path);
}

void set_host_file_sharing(std::uint32_t share) {
  FileState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.share = share & kShareAll;
}

std::string host_path(const kz::wchar* wide_path) {
  if (!wide_path) return {};
  std::string p = narrow(wide_path);
  if (p.rfind("\\??\\", 0) == 0) p.erase(0, 4);
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) p.erase(0, 2);
  std::string out = root();
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && is_separator(p[i])) ++i;
    std::size_t j = i;
    while (j < p.size() && !is_separator(p[j])) ++j;
    std::string part = p.substr(i, j - i);
    if (part == "..") return {};  // stays inside the root
    if (!part.empty() && part != ".") out += "/" + part;
    i = j;
  }
  // A trailing separator names a folder; keep it visible.
  if (!p.empty() && is_separator(p.back())) out += "/";
  return out;
}

std::size_t open_handles() {
  FileState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return s.files.size() + s.listings.size();
}

std::vector<std::string> open_handle_report() {
  FileState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  std::vector<std::string> out;
  for (auto& [h, f] : s.files) out.push_back("leak: file handle left open: " + f.path);
  for (auto& [h, l] : s.listings) out.push_back("leak: listing left open: " + l.pattern);
  return out;
}

void reset_files() {
  FileState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  for (auto& [h, f] : s.files) close(f.fd);
  s.files.clear();
  s.listings.clear();
  s.root = ".";
  s.reversed = false;
  s.share = kShareRead;
  reset_sharing();
}

ResultCode svc_open_file(const Args& a) {
  auto* out = a.ptr<HostWord>(5);
  const std::string path = host_path(a.ptr<const kz::wchar>(0));
  const HostWord access = a.word(2), disposition = a.word(3);
  if (!out || path.empty() || path.back() == '/') return kz::RESULT_BAD_ARGUMENT;
  if (disposition != DISPOSITION_CREATE && disposition != DISPOSITION_EXISTING)
    return kz::RESULT_BAD_ARGUMENT;
  switch (access) {
    case ACCESS_READ:
    case ACCESS_WRITE:
    case ACCESS_READ | ACCESS_WRITE:
    case ACCESS_PROBE:
    case ACCESS_MAP:
    case ACCESS_VERIFY:
      break;
    default:
      return kz::RESULT_BAD_ARGUMENT;
  }
  FileState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  const int flags = open_flags(access, disposition);
  // A file mapped as an image is in use: it cannot be written or replaced.
  if ((flags & O_RDWR) && s.image_in_use && s.image_in_use(path)) return kz::RESULT_FAILED;
  int fd = open(path.c_str(), flags, 0644);
  if (fd < 0) return errno == ENOENT ? kz::RESULT_FILE_NOT_FOUND : kz::RESULT_FAILED;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return kz::RESULT_FILE_NOT_FOUND;
  }
  std::uint64_t token = 0;
  if (!record_open(FileIdentity{st.st_dev, st.st_ino}, uses_of(access), s.share, token)) {
    close(fd);
    return kz::RESULT_FAILED;  // a sharing violation
  }
  if (disposition == DISPOSITION_CREATE && ftruncate(fd, 0) != 0) {
    forget_open(token);
    close(fd);
    return kz::RESULT_FAILED;
  }
  HostWord h = new_handle(s);
  s.files[h] = OpenFile{fd, path, token};
  *out = h;
  return kz::RESULT_OK;
}

// Read (4) and write (5): handle, buffer, count, -1, -1, out count.
template <class Transfer>
ResultCode transfer(const Args& a, const char* op, Transfer io) {
  FileState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  OpenFile* f = find_file(s, a.word(0), op);
  auto* buffer = a.ptr<char>(1);
  auto* out = a.ptr<HostWord>(5);
  if (!f || (!buffer && a.word(2))) return kz::RESULT_BAD_ARGUMENT;
  const ssize_t n = io(f->fd, buffer, a.word(2));
  if (n < 0) return kz::RESULT_FAILED;
  if (out) *out = static_cast<HostWord>(n);
  return kz::RESULT_OK;
}

ResultCode svc_read_file(const Args& a) {
  return transfer(a, "read", [](int fd, char* b, std::size_t n) { return read(fd, b, n); });
}

ResultCode svc_write_file(const Args& a) {
  return transfer(a, "write", [](int fd, char* b, std::size_t n) { return write(fd, b, n); });
}

ResultCode svc_seek_file(const Args& a) {
  FileState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  OpenFile* f = find_file(s, a.word(0), "seek");
  if (!f) return kz::RESULT_BAD_ARGUMENT;
  const std::int64_t offset = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(a.word(2) & 0xFFFFFFFFu) << 32) | (a.word(1) & 0xFFFFFFFFu));
  const HostWord origin = a.word(3);
  if (origin > 2) return kz::RESULT_BAD_ARGUMENT;
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  off_t pos = lseek(f->fd, static_cast<off_t>(offset), whence);
  if (pos < 0) return kz::RESULT_FAILED;
  if (auto* out = a.ptr<std::int64_t>(4)) *out = pos;
  return kz::RESULT_OK;
}

ResultCode svc_close_file(const Args& a) {
  FileState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  OpenFile* f = find_file(s, a.word(0), "close");
  if (!f) return kz::RESULT_BAD_ARGUMENT;
  close(f->fd);
  forget_open(f->share_token);
  s.files.erase(a.word(0));
  return kz::RESULT_OK;
}

ResultCode svc_file_size(const Args& a) {
  FileState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  OpenFile* f = find_file(s, a.word(0), "size query");
  auto* out = a.ptr<std::int64_t>(1);
  if (!f) return kz::RESULT_BAD_ARGUMENT;
  if (!out) return kz::RESULT_BAD_ARGUMENT;
  struct stat st;
  if (fstat(f->fd, &st) != 0) return kz::RESULT_FAILED;
  *out = st.st_size;
  return kz::RESULT_OK;
}

// Pattern "dir\name*": lists dir's entries whose names match, "." and ".."
// included as a real file system reports them.
ResultCode svc_find_open(const Args& a) {
  const auto* pattern = a.ptr<const kz::wchar>(0);
  auto* out = a.ptr<HostWord>(2);
  if (!pattern || !out) return kz::RESULT_BAD_ARGUMENT;
  std::u16string wide(pattern);
  const std::size_t cut = wide.find_last_of(u"\\/");
  const std::u16string name_pattern = cut == std::u16string::npos ? wide : wide.substr(cut + 1);
  const std::u16string folder = cut == std::u16string::npos ? u"" : wide.substr(0, cut + 1);
  std::string dir = host_path(folder.c_str());
  if (dir.empty()) return kz::RESULT_FILE_NOT_FOUND;
  DIR* d = opendir(dir.c_str());
  if (!d) return kz::RESULT_FILE_NOT_FOUND;
  Listing listing;
  listing.pattern = narrow(pattern);
  while (dirent* e = readdir(d)) {
    std::u16string name = widen(e->d_name);
    if (matches(name_pattern.c_str(), name.c_str())) listing.names.push_back(name);
  }
  closedir(d);
  if (listing.names.empty()) return kz::RESULT_FILE_NOT_FOUND;
  FileState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  std::sort(listing.names.begin(), listing.names.end());
  if (s.reversed) std::reverse(listing.names.begin(), listing.names.end());
  HostWord h = new_handle(s);
  s.listings[h] = std::move(listing);
  *out = h;
  return kz::RESULT_OK;
}

ResultCode svc_find_next(const Args& a) {
  FileState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  auto it = s.listings.find(a.word(0));
  auto* out = a.ptr<const kz::wchar*>(1);
  if (it == s.listings.end()) {
    report_fault("listing step of an unknown handle");
    return kz::RESULT_BAD_ARGUMENT;
  }
  if (!out) return kz::RESULT_BAD_ARGUMENT;
  Listing& l = it->second;
  if (l.next >= l.names.size()) return kz::RESULT_NOT_FOUND;
  l.current = l.names[l.next++];
  *out = l.current.c_str();
  return kz::RESULT_OK;
}

ResultCode svc_find_close(const Args& a) {
  FileState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (s.listings.erase(a.word(0)) == 0) {
    report_fault("listing close of an unknown handle");
    return kz::RESULT_BAD_ARGUMENT;
  }
  return kz::RESULT_OK;
}

}  // namespace sim
