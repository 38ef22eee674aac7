#pragma once
// Outgoing file offers: which outbox references a share of paths stands for.
// Pure functions over a snapshot of the references; thread-safe.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "talmora/desk/file_xfer.h"

namespace talmora {

// One outbox reference as the offer needs it.
struct outboxRef {
  std::string ID;    // 24 hex digits, as "/out/r/<ID>/<name>" serves the file
  std::string Name;  // display name
  std::string Path;  // absolute path on this computer
  int64_t Size = 0;  // last known size in bytes
};

// A copy of all references, taken under the outbox's own lock.
using outboxRefsFn = std::function<std::vector<outboxRef>()>;

struct offerRefs {
  std::vector<desk::FileEntry> entries;
  std::vector<std::string> ids;
  int64_t total = 0;
};

// The paths made absolute against cwd (nothing else changes them: case and
// bytes are compared exactly), without trailing slashes; empty ones dropped.
std::vector<std::string> wantedPaths(const std::vector<std::string>& paths, const std::string& cwd);

// The references whose path equals a wanted path or lies inside one (begins
// with it followed by "/"), in the order of refs.
offerRefs refsForPaths(const std::vector<std::string>& paths, const std::vector<outboxRef>& refs,
                       const std::string& cwd);

}  // namespace talmora
