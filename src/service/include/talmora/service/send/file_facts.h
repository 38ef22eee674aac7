#pragma once
// What the sending side asks of the file system about one path: its type,
// size, modification and birth times in one call through the Env.
// Thread-safe as far as the Env is.
#include <cstdint>
#include <optional>
#include <string>

#include "talmora/util/env.h"

namespace talmora {

enum class FileKind { regular, folder, link, other };

struct PathFacts {
  FileKind kind = FileKind::other;
  int64_t size = 0;
  int64_t mtimeMs = 0;
  int64_t birthMs = 0;  // 0 when the file system keeps no birth time
};

// Examines path; followLinks says whether a symbolic link is looked through.
// nullopt when the path cannot be examined.
std::optional<PathFacts> examine(Env& env, const std::string& path, bool followLinks);
// The same for an open file.
std::optional<PathFacts> examine(File& file);

}  // namespace talmora
