#pragma once
// Whether a file on disk is the one a client describes: its size and time,
// compared with the slack that file systems and clients need. Thread-safe;
// every file call goes through the Env.
#include <cstdint>
#include <optional>
#include <string>

#include "talmora/util/env.h"

namespace talmora {

// Size and time within this many ms of each other count as the same file.
inline constexpr int64_t kSameFileSlackMs = 2000;

// Whether a file's time (ms) and a client's time for it are within
// kSameFileSlackMs of each other; any two 64-bit values compare safely.
bool sameFileTime(int64_t haveMs, int64_t wantMs);

// Size of a regular file (links not followed) and its mtime in ms.
struct FileFacts {
  int64_t size = 0;
  int64_t mtimeMs = 0;
};
// nullopt when nothing is at path or it is not a regular file.
std::optional<FileFacts> regularFile(Env& env, const std::string& path);

}  // namespace talmora
