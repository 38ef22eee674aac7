#pragma once
// Reference pieces for the util fuzz targets, written apart from the library
// so that a fault cannot hide by being made twice.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzref {

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}
#define CHECK(cond)           \
  do {                        \
    if (!(cond)) ::fuzzref::fail(#cond); \
  } while (0)

// A strict decoder written apart from the library's: nullopt for anything
// that is not well-formed UTF-8.
inline std::optional<std::vector<uint32_t>> decode(std::string_view s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<uint8_t>(s[i]);
    uint32_t cp;
    size_t n;
    if (b < 0x80) { cp = b; n = 1; }
    else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; n = 2; }
    else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; n = 3; }
    else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; n = 4; }
    else return std::nullopt;
    if (i + n > s.size()) return std::nullopt;
    for (size_t k = 1; k < n; ++k) {
      auto c = static_cast<uint8_t>(s[i + k]);
      if ((c & 0xC0) != 0x80) return std::nullopt;
      cp = cp << 6 | (c & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += n;
  }
  return out;
}

inline bool wellFormed(std::string_view s) { return decode(s).has_value(); }

inline bool whiteSpace(uint32_t c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Each run of invalid bytes as one copy of `with`, written apart from the
// library: the longest well-formed sequence of 1 to 4 bytes is kept.
inline std::string referenceRuns(std::string_view s, std::string_view with) {
  std::string out;
  bool inBad = false;
  for (size_t i = 0; i < s.size();) {
    size_t n = 0;
    for (size_t k = 1; k <= 4 && i + k <= s.size(); ++k) {
      if (wellFormed(s.substr(i, k))) {
        n = k;
        break;
      }
    }
    if (n == 0) {
      if (!inBad) out += with;
      inBad = true;
      ++i;
      continue;
    }
    inBad = false;
    out += s.substr(i, n);
    i += n;
  }
  return out;
}

}  // namespace fuzzref
