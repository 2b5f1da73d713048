#pragma once
// NT status values the kernel routine stand-ins answer with, beyond those the
// loader itself names.

#include "bridge/kernel_routines.h"

namespace sim {

using kz::NtStatus;

constexpr NtStatus STATUS_INVALID_INFO_CLASS = static_cast<NtStatus>(0xC0000003);
constexpr NtStatus STATUS_INVALID_HANDLE = static_cast<NtStatus>(0xC0000008);
constexpr NtStatus STATUS_INVALID_DEVICE_REQUEST = static_cast<NtStatus>(0xC0000010);
constexpr NtStatus STATUS_ACCESS_DENIED = static_cast<NtStatus>(0xC0000022);
constexpr NtStatus STATUS_OBJECT_NAME_INVALID = static_cast<NtStatus>(0xC0000033);
constexpr NtStatus STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NtStatus>(0xC0000034);
constexpr NtStatus STATUS_OBJECT_NAME_COLLISION = static_cast<NtStatus>(0xC0000035);
constexpr NtStatus STATUS_OBJECT_PATH_NOT_FOUND = static_cast<NtStatus>(0xC000003A);
constexpr NtStatus STATUS_SHARING_VIOLATION = static_cast<NtStatus>(0xC0000043);
constexpr NtStatus STATUS_INVALID_IMAGE_FORMAT = static_cast<NtStatus>(0xC000007B);
constexpr NtStatus STATUS_NO_TOKEN = static_cast<NtStatus>(0xC000007C);
constexpr NtStatus STATUS_INSUFFICIENT_RESOURCES = static_cast<NtStatus>(0xC000009A);
constexpr NtStatus STATUS_RESOURCE_DATA_NOT_FOUND = static_cast<NtStatus>(0xC0000089);
constexpr NtStatus STATUS_RESOURCE_TYPE_NOT_FOUND = static_cast<NtStatus>(0xC000008A);
constexpr NtStatus STATUS_RESOURCE_NAME_NOT_FOUND = static_cast<NtStatus>(0xC000008B);
constexpr NtStatus STATUS_FILE_IS_A_DIRECTORY = static_cast<NtStatus>(0xC00000BA);
constexpr NtStatus STATUS_NOT_A_DIRECTORY = static_cast<NtStatus>(0xC0000103);
constexpr NtStatus STATUS_CANNOT_DELETE = static_cast<NtStatus>(0xC0000121);
constexpr NtStatus STATUS_RESOURCE_LANG_NOT_FOUND = static_cast<NtStatus>(0xC0000204);

}  // namespace sim
