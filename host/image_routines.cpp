// The 32-bit-only stand-ins, gathered for service 703 and the leak report.

#include "host/image_routines.h"

namespace sim {

std::vector<RoutineEntry> image_routine_entries() {
  std::vector<RoutineEntry> all = kernel_image_entries();
  for (auto& group : {work_item_entries(), kernel_file_entries()})
    all.insert(all.end(), group.begin(), group.end());
  return all;
}

void reset_image_routines() {
  reset_work_items();  // first: queued routines may still use images
  reset_kernel_images();
  reset_kernel_files();
}

std::vector<std::string> image_routine_leaks() {
  std::vector<std::string> all = kernel_image_leaks();
  for (auto& group : {work_item_leaks(), kernel_file_leaks()})
    all.insert(all.end(), group.begin(), group.end());
  return all;
}

}  // namespace sim
