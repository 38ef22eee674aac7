#include "talmora/util/json.h"

#include "talmora/util/utf.h"

namespace talmora {
namespace {
template <typename J>
std::string encode(const J& v) {
  // `replace` keeps the encoder total: invalid UTF-8 in a string becomes U+FFFD.
  std::string raw = v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size() + 16);
  // "<", ">" and "&" only occur inside strings in compact JSON, so a plain
  // scan is exact.
  for (char c : raw) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  out += '\n';
  return out;
}

template <typename J>
std::optional<J> parse(std::string_view text) {
  std::string clean = sanitizeUTF8(text);
  J v = J::parse(clean, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}
}  // namespace

std::string encodeJSON(const json& v) { return encode(v); }
std::string encodeJSON(const ordered_json& v) { return encode(v); }
std::optional<json> parseJSON(std::string_view text) { return parse<json>(text); }
std::optional<ordered_json> parseOrderedJSON(std::string_view text) { return parse<ordered_json>(text); }

}  // namespace talmora
