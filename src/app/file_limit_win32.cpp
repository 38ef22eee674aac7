// Windows sets no limit on a process's open handles that a program could
// raise: sockets are handles of their own, files take slots of the C
// runtime's table, which the connection cap keeps well within.
#include "talmora/app/file_limit.h"

#include <cstdint>

namespace talmora {

uint64_t raiseFileLimit() { return UINT64_MAX; }

}  // namespace talmora
