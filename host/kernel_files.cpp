// ZwCreateFile, ZwWriteFile, ZwQueryInformationFile and ZwClose over the
// folders and files under the root, as the Windows kernel answers them:
//
// - A name is a full path, or relative to a folder handle (the object
//   attributes' root directory). Links on the way to the last component are
//   followed; so is a link in the last place, unless FILE_OPEN_REPARSE_POINT
//   asks for the link itself (a link to a folder is then a folder with the
//   reparse-point attribute, any other link a file with it). Links are what
//   the host's file system shows: symbolic links here, junctions and
//   symbolic links on Windows. A name relative to a link opened as itself
//   does not resolve.
// - FILE_CREATE never opens what is there already, a link included;
//   FILE_OPEN_IF opens it; FILE_OPEN needs it.
// - Share access is the I/O manager's (file_sharing.h); a file opened with
//   FILE_DELETE_ON_CLOSE loses its name at the last close, unless an image
//   is mapped from it (STATUS_CANNOT_DELETE at the open).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "bridge/kernel_routines.h"
#include "host/file_sharing.h"
#include "host/image_routines.h"
#include "host/kernel_stack.h"
#include "host/nt_status.h"
#include "host/services.h"

namespace sim {
namespace {

// The 32-bit kernel's OBJECT_ATTRIBUTES and IO_STATUS_BLOCK.
struct ObjectAttributes {
  kz::u32 length;
  void* root_directory;
  kz::UnicodeString* object_name;
  kz::u32 attributes;
  void* security_descriptor;
  void* security_quality_of_service;
};
struct IoStatusBlock {
  kz::i32 status;
  kz::uptr information;
};

constexpr std::uint32_t FILE_OPEN = 1, FILE_CREATE = 2, FILE_OPEN_IF = 3;
constexpr std::uint32_t FILE_DIRECTORY_FILE = 0x1, FILE_NON_DIRECTORY_FILE = 0x40,
                        FILE_DELETE_ON_CLOSE = 0x1000, FILE_OPEN_REPARSE_POINT = 0x200000;
constexpr std::uintptr_t FILE_OPENED = 1, FILE_CREATED = 2;
// Access rights as the share check counts them.
constexpr std::uint32_t FILE_READ_DATA = 0x1, FILE_WRITE_DATA = 0x2, FILE_APPEND_DATA = 0x4,
                        FILE_EXECUTE = 0x20, DELETE = 0x10000, GENERIC_ALL = 0x10000000,
                        GENERIC_EXECUTE = 0x20000000, GENERIC_WRITE = 0x40000000,
                        GENERIC_READ = 0x80000000;
constexpr std::uint32_t FILE_BASIC_INFORMATION = 4, FILE_BASIC_INFORMATION_SIZE = 40;
constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10, FILE_ATTRIBUTE_ARCHIVE = 0x20,
                        FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

struct KernelFile {
  int fd = -1;
  std::string path;  // host path
  bool folder = false;
  bool link = false;  // a link opened as itself
  bool writes = false;
  std::uint64_t share_token = 0;
  // FILE_DELETE_ON_CLOSE: the name to remove, in its folder.
  int parent_fd = -1;
  std::string leaf;
  FileIdentity id;
  bool delete_on_close = false;
};

struct FileState {
  std::mutex mu;
  std::map<HostWord, KernelFile> handles;
  HostWord next = 0x8000;
  std::vector<KernelFileCall> calls;
  std::size_t routine_calls = 0;  // of the three routines that can fail on purpose
  std::size_t fail_at = 0;
  NtStatus fail_status = kz::STATUS_SUCCESS;
};

FileState& state() {
  static FileState s;
  return s;
}

// A planned failure of this call, if any.
std::optional<NtStatus> planned_failure() {
  FileState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  ++s.routine_calls;
  if (s.fail_at == 0 || --s.fail_at != 0) return std::nullopt;
  return s.fail_status;
}

std::uint32_t uses_of(std::uint32_t access) {
  std::uint32_t uses = 0;
  if (access & (FILE_READ_DATA | FILE_EXECUTE | GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL))
    uses |= kUseRead;
  if (access & (FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL))
    uses |= kUseWrite;
  if (access & (DELETE | GENERIC_ALL)) uses |= kUseDelete;
  return uses;
}

// The folder a name lives in (an fd the caller closes) and its last
// component. A relative name's folders are walked from the root handle; a
// full one comes from host_path.
struct Place {
  int folder = -1;
  std::string leaf;
  std::string path;
};

NtStatus place_of(const ObjectAttributes& attributes, const std::u16string& name, Place& out) {
  std::string relative;
  int base = AT_FDCWD;
  if (attributes.root_directory) {
    FileState& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.handles.find(reinterpret_cast<HostWord>(attributes.root_directory));
    if (it == s.handles.end()) return STATUS_INVALID_HANDLE;
    if (!it->second.folder || it->second.link) return STATUS_OBJECT_PATH_NOT_FOUND;
    base = it->second.fd;
    out.path = it->second.path;
    std::string text = narrow(name.c_str());
    if (text.empty() || text[0] == '\\' || text[0] == '/') return STATUS_OBJECT_NAME_INVALID;
    for (std::size_t i = 0; i < text.size();) {
      std::size_t j = text.find_first_of("\\/", i);
      if (j == std::string::npos) j = text.size();
      const std::string part = text.substr(i, j - i);
      if (part == "." || part == "..") return STATUS_OBJECT_NAME_INVALID;
      if (!part.empty()) {
        relative += (relative.empty() ? "" : "/") + part;
        out.path += "/" + part;
      }
      i = j + 1;
    }
    base = dup(base);
  } else {
    out.path = host_path(name.c_str());
    if (out.path.empty()) return STATUS_OBJECT_NAME_INVALID;
    while (out.path.size() > 1 && out.path.back() == '/') out.path.pop_back();
    relative = out.path;
  }
  const std::size_t cut = relative.find_last_of('/');
  const std::string folder = cut == std::string::npos ? "."
                             : cut == 0               ? "/"
                                                      : relative.substr(0, cut);
  out.leaf = cut == std::string::npos ? relative : relative.substr(cut + 1);
  out.folder = openat(base, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (base != AT_FDCWD) close(base);
  if (out.folder < 0) return STATUS_OBJECT_PATH_NOT_FOUND;
  if (out.leaf.empty()) return STATUS_OBJECT_NAME_INVALID;
  return kz::STATUS_SUCCESS;
}

// Opens what the name holds into `file` (fd, folder, link).
NtStatus open_existing(const Place& place, std::uint32_t access, std::uint32_t options,
                       KernelFile& file) {
  struct stat own, target;
  if (fstatat(place.folder, place.leaf.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0)
    return STATUS_OBJECT_NAME_NOT_FOUND;
  file.link = S_ISLNK(own.st_mode) && (options & FILE_OPEN_REPARSE_POINT);
  if (file.link) {
    // The link itself: a folder when it leads to one.
    file.folder =
        fstatat(place.folder, place.leaf.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
  } else {
    if (fstatat(place.folder, place.leaf.c_str(), &target, 0) != 0)
      return STATUS_OBJECT_NAME_NOT_FOUND;
    file.folder = S_ISDIR(target.st_mode);
  }
  if ((options & FILE_DIRECTORY_FILE) && !file.folder) return STATUS_NOT_A_DIRECTORY;
  if ((options & FILE_NON_DIRECTORY_FILE) && file.folder) return STATUS_FILE_IS_A_DIRECTORY;
  const bool data = !file.link && !file.folder && (uses_of(access) & (kUseRead | kUseWrite));
  file.writes = data && (uses_of(access) & kUseWrite);
  int flags = O_CLOEXEC;
  if (file.link)
    flags |= O_PATH | O_NOFOLLOW;
  else if (!data)
    flags |= O_PATH;
  else
    flags |= file.writes ? O_RDWR : O_RDONLY;
  file.fd = openat(place.folder, place.leaf.c_str(), flags);
  return file.fd < 0 ? STATUS_OBJECT_NAME_NOT_FOUND : kz::STATUS_SUCCESS;
}

NtStatus create_new(const Place& place, std::uint32_t access, std::uint32_t options,
                    KernelFile& file) {
  file.folder = (options & FILE_DIRECTORY_FILE) != 0;
  if (file.folder) {
    if (mkdirat(place.folder, place.leaf.c_str(), 0755) != 0)
      return errno == EEXIST ? STATUS_OBJECT_NAME_COLLISION : STATUS_OBJECT_PATH_NOT_FOUND;
    file.fd =
        openat(place.folder, place.leaf.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } else {
    file.writes = (uses_of(access) & kUseWrite) != 0;
    file.fd =
        openat(place.folder, place.leaf.c_str(),
               O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | (file.writes ? O_RDWR : O_RDONLY), 0644);
    if (file.fd < 0)
      return errno == EEXIST ? STATUS_OBJECT_NAME_COLLISION : STATUS_OBJECT_PATH_NOT_FOUND;
  }
  return file.fd < 0 ? STATUS_OBJECT_NAME_NOT_FOUND : kz::STATUS_SUCCESS;
}

NtStatus open_file(const Place& place, std::uint32_t access, std::uint32_t share,
                   std::uint32_t disposition, std::uint32_t options, KernelFile& file,
                   std::uintptr_t& information) {
  if (disposition != FILE_OPEN && disposition != FILE_CREATE && disposition != FILE_OPEN_IF)
    return kz::STATUS_NOT_IMPLEMENTED;  // supersede and overwrite are not modelled
  if ((options & FILE_DIRECTORY_FILE) && (options & FILE_NON_DIRECTORY_FILE))
    return kz::STATUS_INVALID_PARAMETER;
  if ((options & FILE_DELETE_ON_CLOSE) && !(access & DELETE)) return kz::STATUS_INVALID_PARAMETER;
  struct stat st;
  const bool present = fstatat(place.folder, place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  NtStatus status;
  if (present && disposition == FILE_CREATE) return STATUS_OBJECT_NAME_COLLISION;
  if (present) {
    status = open_existing(place, access, options, file);
    information = FILE_OPENED;
  } else if (disposition == FILE_OPEN) {
    return STATUS_OBJECT_NAME_NOT_FOUND;
  } else {
    status = create_new(place, access, options, file);
    information = FILE_CREATED;
  }
  if (status != kz::STATUS_SUCCESS) return status;
  file.path = place.path;
  if (!identify(file.fd, file.id)) return STATUS_OBJECT_NAME_NOT_FOUND;
  if (!record_open(file.id, uses_of(access), share, file.share_token))
    return STATUS_SHARING_VIOLATION;
  if (options & FILE_DELETE_ON_CLOSE) {
    if (!file.link && image_in_use(file.path)) return STATUS_CANNOT_DELETE;
    file.delete_on_close = true;
    file.leaf = place.leaf;
    file.parent_fd = dup(place.folder);
  }
  return kz::STATUS_SUCCESS;
}

void release(KernelFile& file) {
  if (file.delete_on_close && file.parent_fd >= 0) {
    FileIdentity now;
    struct stat st;
    // The name goes if it still names the file that was opened.
    if (fstatat(file.parent_fd, file.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      now = {st.st_dev, st.st_ino};
      if (now == file.id)
        unlinkat(file.parent_fd, file.leaf.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
    }
  }
  if (file.parent_fd >= 0) close(file.parent_fd);
  if (file.fd >= 0) close(file.fd);
  forget_open(file.share_token);
}

KZ_SIM_STDCALL NtStatus sim_ZwCreateFile(kz::KernelHandle* handle, kz::u32 desired_access,
                                         kz::ObjectAttributes* object_attributes,
                                         kz::IoStatusBlock* io_status_block, kz::i64*,
                                         kz::u32 file_attributes, kz::u32 share_access,
                                         kz::u32 create_disposition, kz::u32 create_options, void*,
                                         kz::u32) {
  return on_host_stack([&] {
    require_passive_level("ZwCreateFile");
    auto* attributes = reinterpret_cast<ObjectAttributes*>(object_attributes);
    auto* io_status = reinterpret_cast<IoStatusBlock*>(io_status_block);
    if (!handle || !attributes || !attributes->object_name || !io_status)
      return kz::STATUS_INVALID_PARAMETER;
    const kz::UnicodeString* name = attributes->object_name;
    if (!name->buffer || name->length % 2) return STATUS_OBJECT_NAME_INVALID;
    const std::u16string text(name->buffer, name->length / 2);
    KernelFileCall call{"",
                        desired_access,
                        attributes->attributes,
                        file_attributes,
                        share_access,
                        create_disposition,
                        create_options,
                        0,
                        attributes->root_directory != nullptr};
    Place place;
    KernelFile file;
    std::uintptr_t information = 0;
    NtStatus status = place_of(*attributes, text, place);
    call.path = place.path;
    if (auto planned = planned_failure())
      status = *planned;
    else if (status == kz::STATUS_SUCCESS)
      status = open_file(place, desired_access, share_access, create_disposition, create_options,
                         file, information);
    if (place.folder >= 0) close(place.folder);
    if (status != kz::STATUS_SUCCESS) {
      release(file);
      information = 0;
    }
    FileState& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    call.status = status;
    s.calls.push_back(call);
    io_status->status = status;
    io_status->information = information;
    if (status == kz::STATUS_SUCCESS) {
      const HostWord h = s.next += 4;
      s.handles[h] = file;
      *handle = reinterpret_cast<kz::KernelHandle>(h);
    }
    return status;
  });
}

// Runs `work` on the open file behind a handle; an unknown handle is a fault.
template <class Work>
NtStatus with_file(kz::KernelHandle handle, const char* routine, Work work) {
  FileState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  auto it = s.handles.find(reinterpret_cast<HostWord>(handle));
  if (it == s.handles.end()) {
    report_fault(std::string(routine) + " of an unknown handle");
    return STATUS_INVALID_HANDLE;
  }
  return work(it->second);
}

// Writes at the current position, or at the offset given.
KZ_SIM_STDCALL NtStatus sim_ZwWriteFile(kz::KernelHandle handle, void*, void*, void*,
                                        kz::IoStatusBlock* io_status_block, const void* buffer,
                                        kz::u32 length, const kz::i64* offset, kz::u32*) {
  return on_host_stack([&] {
    require_passive_level("ZwWriteFile");
    auto* io_status = reinterpret_cast<IoStatusBlock*>(io_status_block);
    if (!io_status || (!buffer && length)) return kz::STATUS_INVALID_PARAMETER;
    if (auto planned = planned_failure()) return io_status->status = *planned;
    NtStatus status = with_file(handle, "ZwWriteFile", [&](KernelFile& f) {
      if (f.folder || f.link) return STATUS_INVALID_DEVICE_REQUEST;
      if (!f.writes) return STATUS_ACCESS_DENIED;
      const ssize_t n =
          offset ? pwrite(f.fd, buffer, length, *offset) : write(f.fd, buffer, length);
      if (n < 0) return kz::STATUS_INVALID_PARAMETER;
      io_status->information = static_cast<kz::uptr>(n);
      return kz::STATUS_SUCCESS;
    });
    io_status->status = status;
    return status;
  });
}

// 100-nanosecond intervals since 1601.
kz::i64 file_time(const timespec& t) {
  constexpr kz::i64 kFrom1601To1970 = 11644473600LL;
  return (t.tv_sec + kFrom1601To1970) * 10000000LL + t.tv_nsec / 100;
}

// FileBasicInformation only: four times, then the attributes.
KZ_SIM_STDCALL NtStatus sim_ZwQueryInformationFile(kz::KernelHandle handle,
                                                   kz::IoStatusBlock* io_status_block,
                                                   void* information, kz::u32 length,
                                                   kz::u32 information_class) {
  return on_host_stack([&] {
    require_passive_level("ZwQueryInformationFile");
    auto* io_status = reinterpret_cast<IoStatusBlock*>(io_status_block);
    if (!io_status || !information) return kz::STATUS_INVALID_PARAMETER;
    if (auto planned = planned_failure()) return io_status->status = *planned;
    NtStatus status = with_file(handle, "ZwQueryInformationFile", [&](KernelFile& f) {
      if (information_class != FILE_BASIC_INFORMATION) return STATUS_INVALID_INFO_CLASS;
      if (length < FILE_BASIC_INFORMATION_SIZE) return kz::STATUS_INFO_LENGTH_MISMATCH;
      struct stat st;
      if (fstat(f.fd, &st) != 0) return kz::STATUS_INVALID_PARAMETER;
      const kz::i64 times[4] = {file_time(st.st_ctim), file_time(st.st_atim), file_time(st.st_mtim),
                                file_time(st.st_ctim)};
      std::uint32_t attributes = f.folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
      if (f.link) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
      auto* out = static_cast<std::uint8_t*>(information);
      std::memcpy(out, times, sizeof times);
      std::memcpy(out + 32, &attributes, 4);
      std::memset(out + 36, 0, 4);
      io_status->information = FILE_BASIC_INFORMATION_SIZE;
      return kz::STATUS_SUCCESS;
    });
    io_status->status = status;
    return status;
  });
}

KZ_SIM_STDCALL NtStatus sim_ZwClose(kz::KernelHandle handle) {
  return on_host_stack([&] {
    KernelFile file;
    {
      FileState& s = state();
      std::lock_guard<std::mutex> g(s.mu);
      auto it = s.handles.find(reinterpret_cast<HostWord>(handle));
      if (it != s.handles.end()) {
        file = it->second;
        s.handles.erase(it);
      } else {
        file.fd = -2;
      }
    }
    if (file.fd == -2) {
      report_fault("ZwClose of an unknown handle");
      return STATUS_INVALID_HANDLE;
    }
    release(file);
    return kz::STATUS_SUCCESS;
  });
}

}  // namespace

std::vector<RoutineEntry> kernel_file_entries() {
  return {
      {"ZwCreateFile", reinterpret_cast<HostWord>(&sim_ZwCreateFile)},
      {"ZwWriteFile", reinterpret_cast<HostWord>(&sim_ZwWriteFile)},
      {"ZwQueryInformationFile", reinterpret_cast<HostWord>(&sim_ZwQueryInformationFile)},
      {"ZwClose", reinterpret_cast<HostWord>(&sim_ZwClose)},
  };
}

void reset_kernel_files() {
  std::map<HostWord, KernelFile> open;
  {
    std::lock_guard<std::mutex> g(state().mu);
    open.swap(state().handles);
    state().calls.clear();
    state().routine_calls = 0;
    state().fail_at = 0;
  }
  for (auto& [h, file] : open) {
    file.delete_on_close = false;
    release(file);
  }
}

std::vector<std::string> kernel_file_leaks() {
  std::lock_guard<std::mutex> g(state().mu);
  std::vector<std::string> out;
  for (auto& [h, file] : state().handles)
    out.push_back("leak: kernel handle left open: " + file.path);
  return out;
}

std::vector<KernelFileCall> kernel_file_calls() {
  std::lock_guard<std::mutex> g(state().mu);
  return state().calls;
}

std::size_t kernel_file_routine_calls() {
  std::lock_guard<std::mutex> g(state().mu);
  return state().routine_calls;
}

void fail_kernel_file_routine(std::size_t nth, NtStatus status) {
  std::lock_guard<std::mutex> g(state().mu);
  state().fail_at = nth;
  state().fail_status = status;
}

}  // namespace sim
