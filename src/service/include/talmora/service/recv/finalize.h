#pragma once
// Completing an upload: the partial file moves to its final name and is made
// durable there. Thread-safe: names are chosen under the shared NameLock.
#include <cstdint>
#include <string>

#include "talmora/service/name_lock.h"
#include "talmora/util/env.h"
#include "talmora/util/result.h"

namespace talmora {

// Moves the partial file to base/rel (a free " (n)" name when a different
// file is there), sets its time and flushes the folder before it returns.
// Returns the stored name relative to base. Holds names for choosing and
// taking the name only; the flushes run outside it. Every file call goes
// through env.
Result<std::string> finalize(Env& env, NameLock& names, const std::string& base, const std::string& rel,
                             const std::string& partial, int64_t size, int64_t mtimeMs);

}  // namespace talmora
