#pragma once
// Strict standard Base64 (RFC 4648, with padding). Pure functions.
#include <optional>
#include <string>
#include <string_view>

namespace talmora {

std::string base64Encode(std::string_view bytes);
// Decodes canonical padded Base64; nullopt for any other character, a wrong
// length, misplaced padding or non-zero trailing bits.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace talmora
