#pragma once
// The module life cycle shown by kzsim's demo: loads by number from a base
// directory, each file verified by the loader itself (the DLL's test-PKI
// build and the signed sample modules), the queries on each module, a
// changed module refused, the hand-over to a second loader instance, the
// unloads there and both stops.

#include <string>

// `tampered`, when not empty, is a signed module changed after signing that
// the loader must refuse. Returns the number of unexpected answers (0 when
// every step went as it should).
int run_module_life_cycle(const std::string& dll, const std::string& modules_dir,
                          const std::string& root, const std::string& tampered);
