#pragma once
// Small file-system helpers that report failures as values. Thread-safe.
#include <string>
#include <string_view>

#include "talmora/util/result.h"

namespace talmora {

// Whole file contents, or an error; refuses files larger than maxBytes.
Result<std::string> readFile(const std::string& path, size_t maxBytes = 64 << 20);
// Writes data to path+".tmp" (mode), flushes it to disk, renames it over path
// and flushes the folder, so readers see the old or the new file, never a mix.
Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0600);
// Writes data over path in place (created with mode when new).
Status writeFileInPlace(const std::string& path, std::string_view data, unsigned mode = 0600);
// Creates the folder and its missing parents with mode.
Status makeDirs(const std::string& path, unsigned mode);
// fsync of a folder, so a rename inside it is durable.
Status syncDir(const std::string& path);
// The folder of the running executable.
std::string executableDir();

}  // namespace talmora
