#pragma once
// The module life cycle shown by kzsim's demo: loads by number from a base
// directory, the queries on each module, the hand-over to a second loader
// instance, the unloads there and both stops.

#include <string>

// Returns the number of unexpected answers (0 when every step went as it should).
int run_module_life_cycle(const std::string& dll, const std::string& modules_dir,
                          const std::string& root);
