#pragma once
// Free " (n)" names for files that must not overwrite what is already there.
// Thread-safe, but the answer is only a snapshot: callers serialise the
// rename that follows (the shared NameLock).
#include <string>

#include "talmora/util/env.h"
#include "talmora/util/result.h"

namespace talmora {

// The first of "stem (1)ext", "stem (2)ext", ... beside `path` at which
// nothing exists (links are not followed). The extension is the name's part
// from its last "."; a name with no "." or only a leading one (".profile")
// is all stem. A candidate that would be longer than a name or a path
// allows is cut at the end of its stem (on a character boundary). Fails after
// kUniquePathTries candidates, or when the folder leaves no room for a name.
Result<std::string> uniquePath(Env& env, const std::string& path);

inline constexpr int kUniquePathTries = 100000;

}  // namespace talmora
