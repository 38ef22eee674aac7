#pragma once
// The one JSON encoding of the program and a tolerant decoder. Pure functions.
#include <nlohmann/json.hpp>
#include <cstdint>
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

// A JSON text written piece by piece, for answers too large to build as
// values first (tens of thousands of rows). Strings go through encodeJSON's
// own encoder, so the text equals encodeJSON of the same value byte for byte.
// One writer per answer; not shared between threads.
class JSONWriter {
 public:
  // Punctuation and keys: text the caller knows needs no escaping.
  JSONWriter& raw(std::string_view s) {
    out_ += s;
    return *this;
  }
  JSONWriter& string(std::string_view s);
  JSONWriter& number(int64_t v);
  JSONWriter& boolean(bool b) { return raw(b ? "true" : "false"); }
  // The text with its closing newline.
  std::string finish() && {
    out_ += '\n';
    return std::move(out_);
  }

 private:
  std::string out_;
};

// Parses text after replacing invalid UTF-8 and escaped lone surrogates
// with U+FFFD; nullopt when the text is not JSON. Never throws.
std::optional<json> parseJSON(std::string_view text);
std::optional<ordered_json> parseOrderedJSON(std::string_view text);
// For the program's own files: nullopt also for invalid UTF-8 and lone
// surrogates, which its writer never produces.
std::optional<json> parseStrictJSON(std::string_view text);

}  // namespace talmora
