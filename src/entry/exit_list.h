#pragma once
// Functions registered during the start, run in reverse order of registration
// at the last stop. Registration and the run take the list's own host lock
// once it exists.

namespace kz {

using ExitFn = void (*)();

// False when the list is full (nothing registered).
[[nodiscard]] bool exit_list_add(ExitFn fn);
// Runs every registered function, last first, and empties the list.
void exit_list_run();

void exit_list_create_lock();
void exit_list_destroy_lock();

}  // namespace kz
