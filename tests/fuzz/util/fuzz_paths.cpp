// cleanComponent and cleanRel on arbitrary bytes: besides memory faults, the
// results must keep every promise a caller relies on to join them below a
// base folder safely.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "talmora/util/paths.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}
#define CHECK(cond)           \
  do {                        \
    if (!(cond)) fail(#cond); \
  } while (0)

// A strict decoder written apart from the library's: nullopt for anything
// that is not well-formed UTF-8.
std::optional<std::vector<uint32_t>> decode(std::string_view s) {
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

bool whiteSpace(uint32_t c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool reservedDevice(const std::vector<uint32_t>& cps) {
  size_t end = 0;
  while (end < cps.size() && cps[end] != '.') ++end;
  size_t b = 0;
  while (b < end && whiteSpace(cps[b])) ++b;
  while (end > b && whiteSpace(cps[end - 1])) --end;
  std::string up;
  for (size_t i = b; i < end; ++i) {
    uint32_t c = cps[i];
    if (c >= 0x80) return false;
    up += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  static const char* kNames[] = {"CON", "PRN", "AUX", "NUL"};
  for (auto n : kNames)
    if (up == n) return true;
  return up.size() == 4 && (up.compare(0, 3, "COM") == 0 || up.compare(0, 3, "LPT") == 0) && up[3] >= '1' &&
         up[3] <= '9';
}

// Everything a cleaned component promises.
void checkComponent(std::string_view c) {
  CHECK(!c.empty());
  auto cps = decode(c);
  CHECK(cps.has_value());
  CHECK(cps->size() <= 200);
  for (uint32_t ch : *cps) {
    CHECK(ch >= 0x20 && ch != 0x7F);
    CHECK(std::string_view("<>:\"/\\|?*").find(static_cast<char>(ch)) == std::string_view::npos || ch >= 0x80);
  }
  CHECK(c.back() != ' ' && c.back() != '.');
  CHECK(c != "." && c != "..");
  CHECK(!reservedDevice(*cps));
  CHECK(talmora::isReservedName("CON"));
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The parts cleanRel should see: runs of invalid bytes become "_",
// backslashes become slashes, empty and "." parts go.
std::vector<std::string> expectedParts(std::string_view in) {
  std::string p;
  bool inBad = false;
  for (size_t i = 0; i < in.size();) {
    size_t n = 0;
    for (size_t k = 1; k <= 4 && i + k <= in.size(); ++k) {
      if (decode(in.substr(i, k))) {
        n = k;
        break;
      }
    }
    if (n == 0) {
      if (!inBad) p += '_';
      inBad = true;
      ++i;
      continue;
    }
    inBad = false;
    p += in[i] == '\\' ? std::string("/") : std::string(in.substr(i, n));
    i += n;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = p.find('/', start);
    std::string part = p.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  std::string c = talmora::cleanComponent(in);
  checkComponent(c);
  CHECK(talmora::cleanComponent(c) == c);

  auto parts = expectedParts(in);
  bool dotdot = false;
  for (const auto& p : parts) dotdot |= p == "..";
  auto r = talmora::cleanRel(in);
  if (dotdot) {
    CHECK(!r && r.error().key == "bad_path");
    return 0;
  }
  if (parts.empty()) {
    CHECK(!r && r.error().key == "empty_name");
    return 0;
  }
  if (parts.size() > 64) {
    CHECK(!r && r.error().key == "too_deep");
    return 0;
  }
  CHECK(r.ok());
  const std::string& out = *r;
  CHECK(!out.empty() && out.front() != '/' && out.back() != '/');
  CHECK(out.find('\\') == std::string::npos);
  std::string want;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string part = talmora::cleanComponent(parts[i]);
    if (i == 0 && equalFold(part, ".talmora-transfer-temp")) part = "_" + part;
    checkComponent(part);
    if (i) want += '/';
    want += part;
  }
  CHECK(out == want);
  auto again = talmora::cleanRel(out);
  CHECK(again.ok() && *again == out);
  return 0;
}
