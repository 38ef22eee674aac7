#include "trim.h"

#include <cstdint>

namespace talmora::updfmt {
namespace {

bool isSpace(uint32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Length of the well-formed UTF-8 sequence at s[i] and its code point;
// 0 for an invalid one (which is never white space).
size_t decodeAt(std::string_view s, size_t i, uint32_t& cp) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) { cp = c; return 1; }
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
  cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(i + k) & 0x3F);
  }
  return n;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp = 0;
    size_t n = decodeAt(s, i, cp);
    if (n == 0 || !isSpace(cp)) break;
    i += n;
  }
  s.remove_prefix(i);
  // From the end: step back over continuation bytes to a sequence start.
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) --start;
    uint32_t cp = 0;
    size_t n = decodeAt(s, start, cp);
    if (n != s.size() - start || !isSpace(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

}  // namespace talmora::updfmt
