#pragma once
// Version numbers of two to four dotted parts, compared part by part.
// Pure functions; safe to call from any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace talmora::updfmt {

using Version = std::array<int64_t, 4>;

// "3.2" is {3,2,0,0}; an optional leading lower-case "v" and surrounding
// white space are allowed. nullopt when the text is not a version.
std::optional<Version> ParseVersion(std::string_view text);

// True when a is strictly greater than b; false when either does not parse.
bool Newer(std::string_view a, std::string_view b);

}  // namespace talmora::updfmt
