#pragma once
// The process's limit on open files. Desktop sessions start programs with a
// soft limit of 1024, too few for a full connection cap and the files its
// uploads hold open. Call from the main thread during start-up.
#include <cstdint>

namespace talmora {

// Raises the soft limit on open files as far as the hard limit allows and
// returns the soft limit in force afterwards (UINT64_MAX for none, as on
// Windows, where no such limit applies).
uint64_t raiseFileLimit();

}  // namespace talmora
