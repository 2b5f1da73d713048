#pragma once
// Whether a module file may be mapped, as far as its signature goes.

#include "entry/bridge/types.h"

namespace kz {

// The host's check (service 2065 with the verification flags): only its 0
// accepts. The loader's own verifier plugs in here once the trust store
// exists.
[[nodiscard]] bool module_signature_accepted(const wchar* path);

}  // namespace kz
