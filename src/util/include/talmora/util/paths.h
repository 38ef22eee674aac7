#pragma once
// Making client-supplied names and relative paths safe to join below a base
// folder. Pure functions; the reserved-name set is built before main runs.
#include <string>
#include <string_view>

#include "talmora/util/result.h"

namespace talmora {

// The folder inside the save folder that holds partial uploads. cleanRel
// turns a client path that starts with it into "_" + the name.
inline constexpr std::string_view kTempFolder = ".talmora-transfer-temp";

// One safe path component (never empty, at most 200 code points, no
// separators or control characters, no reserved device name). Never fails.
std::string cleanComponent(std::string_view name);
// A safe relative path joined with "/". Errors carry Error.key "bad_path"
// (a ".." part), "empty_name" (nothing left) or "too_deep" (over 64 parts);
// Error.text is the same key, for the caller to translate.
Result<std::string> cleanRel(std::string_view path);
// CON, PRN, AUX, NUL, COM1-9, LPT1-9; `upper` must already be upper-case.
bool isReservedName(std::string_view upper);

}  // namespace talmora
