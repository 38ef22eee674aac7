#include "talmora/util/json.h"

#include <algorithm>

#include "talmora/util/utf.h"

namespace talmora {
namespace {
// "<", ">" and "&" only occur inside strings in compact JSON, so a plain
// scan is exact.
void appendEscaped(std::string& out, std::string_view raw) {
  for (char c : raw) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
}

template <typename J>
std::string dumpCompact(const J& v) {
  // `replace` keeps the encoder total: invalid UTF-8 in a string becomes U+FFFD.
  return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

template <typename J>
std::string encode(const J& v) {
  std::string raw = dumpCompact(v);
  std::string out;
  out.reserve(raw.size() + 16);
  appendEscaped(out, raw);
  out += '\n';
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at i, or -1.
int escapedUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = hexValue(s[k]);
    if (h < 0) return -1;
    v = v << 4 | h;
  }
  return v;
}

// Browsers escape file names that are not well-formed UTF-16 as lone
// surrogates ("\ud800"), which the parser refuses outright. Each one becomes
// "\ufffd" instead, so one odd name costs one character, not the request.
void mendLoneSurrogates(std::string& text) {
  if (text.find("\\u") == std::string::npos) return;
  std::string out;
  bool changed = false, inString = false;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (!inString || c != '\\') {
      if (c == '"') inString = !inString;
      out += c;
      ++i;
      continue;
    }
    const int unit = escapedUnit(text, i);
    if (unit < 0) {  // another escape, or a malformed one the parser will refuse
      out.append(text, i, std::min<size_t>(2, text.size() - i));
      i += 2;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int low = escapedUnit(text, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += "\\ufffd";
      changed = true;
    } else {
      out.append(text, i, 6);
    }
    i += 6;
  }
  if (changed) text = std::move(out);
}

template <typename J>
std::optional<J> parse(std::string_view text) {
  std::string clean = sanitizeUTF8(text);
  mendLoneSurrogates(clean);
  J v = J::parse(clean, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}
}  // namespace

JSONWriter& JSONWriter::string(std::string_view s) {
  appendEscaped(out_, dumpCompact(json(std::string(s))));
  return *this;
}

JSONWriter& JSONWriter::number(int64_t v) {
  out_ += std::to_string(v);
  return *this;
}

std::string encodeJSON(const json& v) { return encode(v); }
std::string encodeJSON(const ordered_json& v) { return encode(v); }
std::optional<json> parseJSON(std::string_view text) { return parse<json>(text); }
std::optional<ordered_json> parseOrderedJSON(std::string_view text) { return parse<ordered_json>(text); }

std::optional<json> parseStrictJSON(std::string_view text) {
  if (!validUTF8(text)) return std::nullopt;
  json v = json::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

}  // namespace talmora
