#pragma once
// The 32-bit-only kernel routine stand-ins, in three groups.

#include "host/kernel_routines.h"

namespace sim {

// ZwSetSystemInformation (classes 54 and 27), LdrFindResource_U, LdrAccessResource.
std::vector<RoutineEntry> kernel_image_entries();
void reset_kernel_images();
std::vector<std::string> kernel_image_leaks();

// IoAllocateWorkItem, IoQueueWorkItem, IoFreeWorkItem.
std::vector<RoutineEntry> work_item_entries();
void reset_work_items();
std::vector<std::string> work_item_leaks();
// A fault when a queued routine lies in [base, base + size): its code is about to go.
void report_work_in_image(const void* base, std::size_t size, const char* what);

// ZwCreateFile (directories), ZwClose.
std::vector<RoutineEntry> kernel_file_entries();
void reset_kernel_files();
std::vector<std::string> kernel_file_leaks();

}  // namespace sim
