#include "talmora/util/utf.h"

namespace talmora {
namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
// Also gives, through `maximal`, how many bytes form the maximal invalid prefix.
size_t seqLen(std::string_view s, size_t i, size_t& maximal) {
  auto at = [&](size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
  unsigned c = at(i);
  maximal = 1;
  if (c < 0x80) return 1;
  size_t need;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned b = at(i + k);
    unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    maximal = k + 1;
  }
  return need + 1;
}
}  // namespace

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t m;
    size_t n = seqLen(s, i, m);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string sanitizeUTF8(std::string_view s) {
  if (validUTF8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    size_t m;
    size_t n = seqLen(s, i, m);
    if (n == 0) {
      out += kReplacement;
      i += m;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string replaceInvalidRuns(std::string_view s, std::string_view with) {
  std::string out;
  out.reserve(s.size());
  bool inBad = false;
  for (size_t i = 0; i < s.size();) {
    size_t m;
    size_t n = seqLen(s, i, m);
    if (n == 0) {
      if (!inBad) out += with;
      inBad = true;
      ++i;
      continue;
    }
    inBad = false;
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

std::u16string utf8ToUtf16(std::string_view in) {
  std::string s = sanitizeUTF8(in);
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    char32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if (c < 0xE0) {
      cp = c & 0x1F;
      n = 2;
    } else if (c < 0xF0) {
      cp = c & 0x0F;
      n = 3;
    } else {
      cp = c & 0x07;
      n = 4;
    }
    for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    appendUTF8(out, cp);
  }
  return out;
}

void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

char32_t nextCodePoint(std::string_view s, size_t& i) {
  size_t maximal;
  size_t n = seqLen(s, i, maximal);
  if (n == 0) {
    ++i;
    return 0xFFFD;
  }
  auto c = static_cast<unsigned char>(s[i]);
  char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t next = i;
    size_t maximal;
    if (seqLen(s, i, maximal) == 0 || !isUnicodeSpace(nextCodePoint(s, next))) break;
    i = next;
  }
  s.remove_prefix(i);
  // From the end: step back over continuation bytes to where a sequence starts.
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t maximal;
    size_t n = seqLen(s, start, maximal);
    size_t at = start;
    if (n != s.size() - start || !isUnicodeSpace(nextCodePoint(s, at))) break;
    s.remove_suffix(n);
  }
  return s;
}

bool isBlank(std::string_view s) { return trimSpace(s).empty(); }

std::string_view trimASCII(std::string_view s, std::string_view chars) {
  const size_t first = s.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

namespace {
bool isBidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void appendEscape(std::string& out, std::string_view prefix, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}
}  // namespace

std::string escapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t maximal;
    const size_t n = seqLen(s, i, maximal);
    if (n == 0) {
      // Byte by byte: what follows a bad lead byte may start a good sequence.
      appendEscape(out, "\\x", static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    size_t next = i;
    const char32_t c = nextCodePoint(s, next);
    if (c < 0x20 || c == 0x7F) {
      appendEscape(out, "\\x", c, 2);
    } else if ((c >= 0x80 && c <= 0x9F) || isBidiControl(c)) {
      appendEscape(out, "\\u", c, 4);
    } else {
      out.append(s.substr(i, n));
    }
    i = next;
  }
  return out;
}

}  // namespace talmora
