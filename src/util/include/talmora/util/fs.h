#pragma once
// Small file-system helpers over an Env that report failures as values.
// Thread-safe as far as the Env is.
#include <string>
#include <string_view>

#include "talmora/util/env.h"
#include "talmora/util/result.h"

namespace talmora {

inline constexpr size_t kReadFileMax = 64 << 20;

// Whole file contents, or an error; refuses files larger than maxBytes.
Result<std::string> readFile(Env& env, const std::string& path, size_t maxBytes = kReadFileMax);
// Writes data to path+".tmp" (exactly mode), flushes it to disk, renames it
// over path and flushes the folder, so readers see the old or the new file,
// never a mix. On failure before the rename the ".tmp" file is removed.
Status writeFileAtomic(Env& env, const std::string& path, std::string_view data, unsigned mode = 0600);
// Writes data over path in place (created with mode when new).
Status writeFileInPlace(Env& env, const std::string& path, std::string_view data, unsigned mode = 0600);
// Creates path with mode, never over an existing file or through a link,
// writes and syncs data; on failure nothing is left behind (EEXIST when
// the name is taken).
Status writeFileExclusive(Env& env, const std::string& path, std::string_view data, unsigned mode);
// Creates the folder and its missing parents with mode; an existing folder
// is success, an existing file of another type is ENOTDIR.
Status makeDirs(Env& env, const std::string& path, unsigned mode);
// fsync of a folder, so a rename inside it is durable ("" is the current one).
Status syncDir(Env& env, const std::string& path);

// The path of the running executable, empty when it cannot be found.
std::string executablePath();
// The folder of the running executable.
std::string executableDir();

}  // namespace talmora
