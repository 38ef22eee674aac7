#pragma once
// The hidden folder of partial uploads inside the save folder: creating and
// checking it, opening partial files in it, and clearing out what was left
// behind. Nothing here follows a link inside the folder, so a link planted
// at a partial file's name cannot send a client's bytes anywhere else.
// Plain functions over paths, every call through the Env; thread-safe.
#include <cstdint>
#include <memory>
#include <string>

#include "talmora/util/env.h"
#include "talmora/util/result.h"

namespace talmora {

// Creates the folder owner-only (0700) when missing, with any missing
// parents (0755). An existing one must be a real folder (not a link) owned
// by this user; wider permissions left by an earlier run are narrowed.
Status makeTempFolder(Env& env, const std::string& path);

// Opens a partial file for writing without truncating it, creating it
// (0644) when missing; a link at its name is refused (ELOOP), never
// followed, and so is anything else that is not a regular file (EEXIST).
// The open file belongs to the caller.
Result<std::unique_ptr<File>> openPartial(Env& env, const std::string& path);

// Removes the folder's entries whose status last changed more than maxAgeMs
// before nowMs (files, and folders only once empty; failures skipped). The
// age is the status change time, which a write always moves and no client
// can set, so a partial file that carries a client's old modification time
// but was written just now stays.
void cleanTempFolder(Env& env, const std::string& path, int64_t nowMs, int64_t maxAgeMs);

}  // namespace talmora
