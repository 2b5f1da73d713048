#include "loader/module_info.h"

#include "runtime/memory.h"

namespace kz {

void clear_module_info(ModuleInfo& info, u32 module_number) {
  mem_fill(&info, 0, sizeof info);
  info.module_number = module_number;
}

}  // namespace kz
