#include "entry/loader_interface.h"

#include "entry/loader_state.h"

namespace kz {
namespace {

LoaderInterface g_interface = {0, nullptr, nullptr, 0};
u32 g_loader_flags = 0;

}  // namespace

LoaderInterface& loader_interface() { return g_interface; }

void* loader_interface_address() { return &g_interface; }

u32 loader_flags() { return g_loader_flags; }

void set_loader_flags(u32 flags) { g_loader_flags = flags; }

}  // namespace kz
