#include "talmora/util/paths.h"

#include "talmora/util/errors.h"
#include "talmora/util/utf.h"

#include <array>
#include <cstdint>
#include <vector>

namespace talmora {
namespace {

const std::array<std::string_view, 22> kReserved = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

constexpr size_t kMaxChars = 200;  // code points, as names elsewhere allow
constexpr size_t kMaxExtChars = 20;
constexpr size_t kMaxParts = 64;

std::string encode(const std::vector<uint32_t>& cps, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) appendUTF8(out, cps[i]);
  return out;
}

bool isForbidden(uint32_t c) {
  if (c < 0x20 || c == 0x7F) return true;
  switch (c) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

void trimTrailingDotsSpaces(std::vector<uint32_t>& cps) {
  while (!cps.empty() && (cps.back() == ' ' || cps.back() == '.')) cps.pop_back();
}

size_t utf8Size(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

size_t utf8Size(const std::vector<uint32_t>& cps) {
  size_t n = 0;
  for (uint32_t c : cps) n += utf8Size(c);
  return n;
}

bool fits(const std::vector<uint32_t>& cps) { return cps.size() <= kMaxChars && utf8Size(cps) <= kMaxNameBytes; }

// The longest start of rest that leaves room for ext in both limits, without
// trailing dots and spaces, followed by ext.
std::vector<uint32_t> shortened(std::vector<uint32_t> rest, const std::vector<uint32_t>& ext) {
  size_t chars = ext.size(), bytes = utf8Size(ext), keep = 0;
  while (keep < rest.size() && chars + 1 <= kMaxChars && bytes + utf8Size(rest[keep]) <= kMaxNameBytes) {
    ++chars;
    bytes += utf8Size(rest[keep]);
    ++keep;
  }
  rest.resize(keep);
  trimTrailingDotsSpaces(rest);
  rest.insert(rest.end(), ext.begin(), ext.end());
  return rest;
}

// Whether the part before the first "." names a device, so the whole name
// has to be prefixed.
bool deviceName(const std::vector<uint32_t>& cps) {
  size_t end = 0;
  while (end < cps.size() && cps[end] != '.') ++end;
  size_t b = 0;
  while (b < end && isUnicodeSpace(cps[b])) ++b;
  while (end > b && isUnicodeSpace(cps[end - 1])) --end;
  if (end - b > 4) return false;
  std::string up;
  for (size_t i = b; i < end; ++i) {
    uint32_t c = cps[i];
    if (c >= 0x80) return false;  // no non-ASCII letter upper-cases into these names
    up += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  return isReservedName(up);
}


}  // namespace

bool isReservedName(std::string_view upper) {
  for (auto r : kReserved)
    if (r == upper) return true;
  return false;
}

std::string cleanComponent(std::string_view name) {
  std::vector<uint32_t> cps;
  for (size_t i = 0; i < name.size();) {
    // Each stray byte becomes U+FFFD on its own.
    const uint32_t c = nextCodePoint(name, i);
    cps.push_back(isForbidden(c) ? '_' : c);
  }
  trimTrailingDotsSpaces(cps);
  if (cps.empty()) return "_";
  bool prefixed = deviceName(cps);
  if (prefixed) cps.insert(cps.begin(), '_');
  if (fits(cps)) return encode(cps, 0, cps.size());

  size_t extStart = cps.size();
  for (size_t i = cps.size(); i-- > 0;) {
    if (cps[i] == '.') {
      extStart = i;
      break;
    }
  }
  if (cps.size() - extStart > kMaxExtChars) extStart = cps.size();
  std::vector<uint32_t> ext(cps.begin() + static_cast<long>(extStart), cps.end());
  std::vector<uint32_t> rest(cps.begin(), cps.begin() + static_cast<long>(extStart));
  rest = shortened(std::move(rest), ext);
  // Shortening can expose a device name ("con" + many spaces) or leave
  // nothing at all; neither may come out of here.
  if (rest.empty()) return "_";
  if (!prefixed && deviceName(rest)) {
    // The room for the "_" comes from the kept part, whose end may then be
    // a space.
    std::vector<uint32_t> kept(rest.begin(), rest.end() - static_cast<long>(ext.size()));
    kept.insert(kept.begin(), '_');
    rest = shortened(std::move(kept), ext);
  }
  return encode(rest, 0, rest.size());
}

std::string_view cutUTF8(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  size_t end = maxBytes;
  // Step back over continuation bytes to the start of the cut sequence.
  while (end > 0 && (static_cast<uint8_t>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

Result<std::string> cleanRel(std::string_view path) {
  std::string p = replaceInvalidRuns(path, "_");
  for (char& c : p)
    if (c == '\\') c = '/';

  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= p.size()) {
    size_t slash = p.find('/', start);
    if (slash == std::string::npos) slash = p.size();
    std::string_view part(p.data() + start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return makeError(utilError::bad_path);
    parts.push_back(cleanComponent(part));
  }
  if (parts.empty()) return makeError(utilError::empty_name);
  if (parts.size() > kMaxParts) return makeError(utilError::too_deep);
  if (equalFoldASCII(parts[0], kTempFolder)) parts[0] = "_" + parts[0];

  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

}  // namespace talmora
