#pragma once
// Where uploads land and what they are called on the way: the destination's
// clean relative paths, the file key of one upload of one file version and
// its partial file's name. Pure functions and a plain value; thread-safe.
#include <cstdint>
#include <string>
#include <string_view>

#include "talmora/util/paths.h"  // cleanRel, kTempFolder
#include "talmora/util/result.h"

namespace talmora {

// Put in front of an outbox upload's path so its key never equals the save
// folder's key for the same path.
inline const std::string kOutboxKeyPrefix{"\0formac\0", 8};

// 32 lower-case hex digits naming one upload of one file version.
std::string fileKey(std::string_view keyPath, int64_t size, int64_t mtimeMs);

// The name of a file key's partial file in the temporary folder.
std::string partialName(const std::string& key);

// Where uploads land: the save folder or the outbox.
struct Dest {  // where uploads land ("dest")
  std::string base;         // absolute folder
  bool outbox = false;
  std::string outboxName;   // first path part that a save-folder client may not use
  std::string tmp;          // the temporary folder of the partial files

  // cleanRel, then for the save folder a leading outbox part gets a "_" in
  // front. Errors carry a recvError code (bad_path, empty_name, too_deep,
  // or path_too_long when the file or its partial file could not be
  // created: a path longer than Linux allows, or a folder leaving no room
  // for a numbered name), so nothing is accepted that cannot be saved.
  Result<std::string> rel(std::string_view path) const;
  // rel with the outbox prefix when this is the outbox.
  std::string keyPath(const std::string& rel) const { return outbox ? kOutboxKeyPrefix + rel : rel; }
};

}  // namespace talmora
