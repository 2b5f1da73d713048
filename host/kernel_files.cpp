// ZwCreateFile and ZwClose, for directories: what the loader needs to make
// the numbered folders its image copies go to.

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "entry/bridge/kernel_routines.h"
#include "host/nt_status.h"
#include "host/image_routines.h"
#include "host/kernel_stack.h"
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
constexpr std::uint32_t FILE_DIRECTORY_FILE = 0x1;
constexpr std::uintptr_t FILE_OPENED = 1, FILE_CREATED = 2;

struct FileState {
  std::mutex mu;
  std::map<HostWord, std::string> handles;
  HostWord next = 0x8000;
  std::vector<KernelFileCall> calls;
};

FileState& state() {
  static FileState s;
  return s;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

NtStatus open_directory(const std::string& path, std::uint32_t disposition, std::uintptr_t& information) {
  if (disposition == FILE_CREATE || disposition == FILE_OPEN_IF) {
    if (mkdir(path.c_str(), 0755) == 0) {
      information = FILE_CREATED;
      return kz::STATUS_SUCCESS;
    }
    if (errno == ENOENT) return STATUS_OBJECT_PATH_NOT_FOUND;
    if (errno != EEXIST || disposition == FILE_CREATE) return STATUS_OBJECT_NAME_COLLISION;
  } else if (disposition != FILE_OPEN) {
    return kz::STATUS_INVALID_PARAMETER;
  }
  if (!is_directory(path)) return STATUS_OBJECT_NAME_NOT_FOUND;
  information = FILE_OPENED;
  return kz::STATUS_SUCCESS;
}

KZ_SIM_STDCALL NtStatus sim_ZwCreateFile(kz::KernelHandle* file, kz::u32 desired_access,
                                         kz::ObjectAttributes* object_attributes,
                                         kz::IoStatusBlock* io_status_block,
                                         kz::i64*, kz::u32 file_attributes, kz::u32 share_access,
                                         kz::u32 create_disposition, kz::u32 create_options, void*, kz::u32) {
  return on_host_stack([&] {
    require_passive_level("ZwCreateFile");
    auto* attributes = reinterpret_cast<ObjectAttributes*>(object_attributes);
    auto* io_status = reinterpret_cast<IoStatusBlock*>(io_status_block);
    if (!file || !attributes || !attributes->object_name || !io_status) return kz::STATUS_INVALID_PARAMETER;
    const kz::UnicodeString* name = attributes->object_name;
    if (!name->buffer || name->length % 2) return STATUS_OBJECT_NAME_INVALID;
    std::string path = host_path(std::u16string(name->buffer, name->length / 2).c_str());
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    KernelFileCall call{path, desired_access, attributes->attributes, file_attributes, share_access,
                        create_disposition, create_options, 0};
    std::uintptr_t information = 0;
    NtStatus status;
    if (path.empty())
      status = STATUS_OBJECT_NAME_INVALID;
    else if (!(create_options & FILE_DIRECTORY_FILE))
      status = kz::STATUS_NOT_IMPLEMENTED;  // only directories are modelled
    else
      status = open_directory(path, create_disposition, information);
    FileState& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    call.status = status;
    s.calls.push_back(call);
    io_status->status = status;
    io_status->information = information;
    if (status == kz::STATUS_SUCCESS) {
      const HostWord h = s.next += 4;
      s.handles[h] = path;
      *file = reinterpret_cast<kz::KernelHandle>(h);
    }
    return status;
  });
}

KZ_SIM_STDCALL NtStatus sim_ZwClose(kz::KernelHandle handle) {
  return on_host_stack([&] {
    FileState& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.handles.erase(reinterpret_cast<HostWord>(handle))) {
      report_fault("ZwClose of an unknown handle");
      return STATUS_INVALID_HANDLE;
    }
    return kz::STATUS_SUCCESS;
  });
}

}  // namespace

std::vector<RoutineEntry> kernel_file_entries() {
  return {
      {"ZwCreateFile", reinterpret_cast<HostWord>(&sim_ZwCreateFile)},
      {"ZwClose", reinterpret_cast<HostWord>(&sim_ZwClose)},
  };
}

void reset_kernel_files() {
  std::lock_guard<std::mutex> g(state().mu);
  state().handles.clear();
  state().calls.clear();
}

std::vector<std::string> kernel_file_leaks() {
  std::lock_guard<std::mutex> g(state().mu);
  std::vector<std::string> out;
  for (auto& [h, path] : state().handles) out.push_back("leak: kernel handle left open: " + path);
  return out;
}

std::vector<KernelFileCall> kernel_file_calls() {
  std::lock_guard<std::mutex> g(state().mu);
  return state().calls;
}

}  // namespace sim
