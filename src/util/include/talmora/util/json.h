#pragma once
// The one JSON encoding of the program and a tolerant decoder. Pure functions.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace talmora {

using json = nlohmann::json;                 // map-built objects: keys sorted
using ordered_json = nlohmann::ordered_json; // records: fields in order

// Compact JSON with "<", ">" and "&" written as \u003c, \u003e, \u0026,
// invalid UTF-8 replaced by U+FFFD, and one trailing newline.
std::string encodeJSON(const json& v);
std::string encodeJSON(const ordered_json& v);

// Parses text after replacing invalid UTF-8 and escaped lone surrogates
// with U+FFFD; nullopt when the text is not JSON. Never throws.
std::optional<json> parseJSON(std::string_view text);
std::optional<ordered_json> parseOrderedJSON(std::string_view text);
// For the program's own files: nullopt also for invalid UTF-8 and lone
// surrogates, which its writer never produces.
std::optional<json> parseStrictJSON(std::string_view text);

}  // namespace talmora
