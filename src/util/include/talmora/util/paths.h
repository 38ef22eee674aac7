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

// What Linux file systems take: bytes per path component, and bytes per
// whole path (PATH_MAX without its terminating NUL).
inline constexpr size_t kMaxNameBytes = 255;
inline constexpr size_t kMaxPathBytes = 4095;

// One safe path component (never empty, at most 200 code points and at most
// kMaxNameBytes bytes, no separators or control characters, no reserved
// device name). A long name is cut on a character boundary and keeps an
// extension of up to 20 characters. Never fails.
std::string cleanComponent(std::string_view name);
// The longest start of s that has at most maxBytes bytes and does not end
// inside a UTF-8 sequence.
std::string_view cutUTF8(std::string_view s, size_t maxBytes);
// A safe relative path joined with "/". Errors carry the code (errors.h)
// utilError::bad_path (a ".." part), empty_name (nothing left) or too_deep
// (over 64 parts); their key and text are the message key, to translate.
Result<std::string> cleanRel(std::string_view path);
// CON, PRN, AUX, NUL, COM1-9, LPT1-9; `upper` must already be upper-case.
bool isReservedName(std::string_view upper);

}  // namespace talmora
