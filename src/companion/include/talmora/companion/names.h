#pragma once
// File names from the PC made safe for the download folder: a name is a
// "/"-separated relative path whose every part must stay beneath the folder.
// Pure functions.
#include <string>
#include <string_view>

#include "talmora/util/result.h"

namespace talmora::companion {

// The cleaned relative path of a name offered by the PC ("Photos/a.jpg"):
// empty and "." parts are dropped; an absolute name, a ".." part, a NUL or
// another control character, a backslash, or a part longer than 255 bytes
// fails with a text that says why. Nothing left also fails.
Result<std::string> confineName(std::string_view name);

// A free variant of rel for `taken`: "a.txt", then "a (2).txt", "a (3).txt"...
// (n counts from 2; n <= 1 gives rel itself).
std::string numberedName(const std::string& rel, int n);

// A reference ID as the PC makes them: 24 lower-case hex digits.
bool validRefId(std::string_view id);

}  // namespace talmora::companion
