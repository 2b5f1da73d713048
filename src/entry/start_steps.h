#pragma once
// Steps of the first start that ask the host for values.

#include "bridge/types.h"

namespace kz {

// Mixes the host's time (2002) and entropy (2045, then 2040) into the
// stack-protection seed; a service that fails adds nothing.
u32 gather_stack_seed();

// The host's version (service 2023) as (major * 256 + minor) * 65536 + build
// in 32 bits; false when the host does not answer.
[[nodiscard]] bool host_version_value(u32* value);

// From this host version on, the host verifies module files itself.
constexpr u32 HOST_VERIFIES_FILES_FROM = 0x0A030000;

// Whether the loader builds its own trust store: not when the host reports a
// version of at least HOST_VERIFIES_FILES_FROM.
[[nodiscard]] bool needs_own_trust_store();

}  // namespace kz
